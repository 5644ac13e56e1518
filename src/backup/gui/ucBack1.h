#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;

namespace mailstow {
class Prompter;
class cProcessItem;
namespace reg {
class RegistryPrimitives;
}
} // namespace mailstow

namespace mailstow::backup {

// The backup selection page: the catalogue's identities with a check box each, and
// the six items of the current identity. Every change of a box goes straight into
// the catalogue's item-flag texts; CheckReady records which identities are chosen.
class ucBack1 : public QWidget {
    Q_OBJECT

  public:
    // registry: where CheckReady looks for the identities' data.
    ucBack1(cProcessItem& catalogue, Prompter& prompter, reg::RegistryPrimitives& registry,
            QWidget* parent = nullptr);

    // Fills the identity list the first time; later calls keep the user's choice.
    void LoadIdenList();
    bool CheckReady();
    // Identities checked at the last successful CheckReady.
    long TotalItem() const { return totalItem_; }
    // Checks the identity of this display name and the items whose flag is "1".
    // False when no identity has that name.
    bool SelectItem(const std::string& name, const std::string& flags);
    // Clears every identity and item, so that SelectItem can choose exactly.
    void ClearSelection();

  private:
    void lstIdentity_CurrentRowChanged(int row);
    void lstIdentity_ItemCheck(QListWidgetItem* item);
    void lstDetail_ItemCheck(QListWidgetItem* item);
    // Item rows from the current identity's flags.
    void ShowDetail();
    void SetIdentityChecked(int row, bool checked);
    bool IdentityChecked(int row) const;

    cProcessItem& catalogue_;
    Prompter& prompter_;
    reg::RegistryPrimitives& registry_;
    QListWidget* lstIdentity_ = nullptr;
    QListWidget* lstDetail_ = nullptr;
    long totalItem_ = 0;
    // Set while the page changes boxes itself: those are not the user's changes.
    bool busy_ = false;
    // The identity boxes as last seen, so that a change of a row's other data is
    // not taken for a click on its box.
    std::vector<bool> shownChecked_;
};

} // namespace mailstow::backup
