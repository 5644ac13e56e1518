#pragma once

#include "environment/ItemKind.h"

#include <QWidget>

#include <string>

class QCheckBox;
class QComboBox;
class QListWidget;
class QListWidgetItem;

namespace mailstow {
class Prompter;
class cProcessItem;
} // namespace mailstow

namespace mailstow::restore {

class clsRestore;

inline constexpr const char* kNoTargetEntry = "-- Selete an Identity --";
inline constexpr const char* kChooseTargetFirstText =
    "Please select a Target Identity first!         ";
inline constexpr const char* kChooseIdentityText =
    "You must choose at least one identity to restore! ";

// The identity page of the restore: which backed-up identities go onto which of the
// user's identities, with which items. It edits the restore plan the opening page
// filled; the list's ticks count until CheckReady writes them into the plan.
class ucRestor2 : public QWidget {
    Q_OBJECT

  public:
    ucRestor2(clsRestore& plan, const cProcessItem& catalogue, Prompter& prompter,
              QWidget* parent = nullptr);
    ~ucRestor2() override;

    // Fills the page from the plan and the identity catalogue.
    void LoadIDList();
    // Writes the ticks into the plan; true when at least one row is ticked.
    bool CheckReady();

    QListWidget* lstID() const { return lstID_; }
    QComboBox* cobToID() const { return cobToID_; }
    QCheckBox* chkItem(int index) const;

  public slots:
    // Another row became current.
    void lstID_Click();
    // Row n (from 0) was ticked or unticked.
    void lstID_ItemCheck(int n);
    // A target was chosen.
    void cobToID_Click();
    // Item box index (0 to 5) changed.
    void chkItem_Click(int index);
    // The entry the keyboard stepped to in the closed target box, if any, is chosen.
    void CommitTarget();

  private:
    void SetRowTicked(int n, bool ticked);
    bool RowTicked(int n) const;
    bool NoTargetShown() const;
    // Sets bBusy for a scope and puts back what it was.
    class Busy;

    clsRestore& plan_;
    const cProcessItem& catalogue_;
    Prompter& prompter_;
    QListWidget* lstID_ = nullptr;
    QComboBox* cobToID_ = nullptr;
    QCheckBox* chkItem_[kItemKindCount] = {};
    // Set while a handler changes controls: the events those changes raise are not
    // the user's.
    bool bBusy_ = false;
    // The target box shows an entry stepped to but not chosen yet.
    bool targetPending_ = false;
};

} // namespace mailstow::restore
