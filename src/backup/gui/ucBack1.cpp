/*
 * Shows the identities and their backup items as two lists of check boxes and turns each click
 * into the item-flag text kept in the catalogue. LoadIdenList fills the identity list, and a
 * change of current row redraws the item boxes from that row's text. A click on an item rewrites
 * the text and may flip the identity's box; a click on an identity replaces the whole text.
 * Changes made by code raise the same Qt signals as clicks, so busy_ marks those the handlers must
 * ignore. CheckReady then checks the choice and hands it over as SelectIdentity.
 */
#include "backup/gui/ucBack1.h"

#include "backup/backup_layout.h"
#include "environment/ItemKind.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryRoutines.h"
#include "ui/qt_text.h"
#include "util/Error.h"
#include "util/Prompter.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace mailstow::backup {

namespace {

const char* const kNothingMessage = "Nothing to backup, Please select at least one item to backup";

// Sets a flag for the life of a scope and puts back what it was.
class BusyScope {
  public:
    explicit BusyScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = old_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool& flag_;
    // Keeping the old value makes scopes nest: when SetIdentityChecked ends inside
    // lstDetail_ItemCheck's scope, the flag stays set until the outer scope ends too.
    bool old_;
};

// The pieces of an item-flag text split at its commas, each read as a number the
// way the system has always read them: leading digits, anything else 0.
std::array<bool, kItemKindCount> FlagsOf(const std::string& text) {
    // All flags start false, so a text with too few pieces leaves the remaining items unchecked.
    std::array<bool, kItemKindCount> flags{};
    std::size_t start = 0;
    for (int k = 0; k < kItemKindCount && start <= text.size(); ++k) {
        std::size_t comma = text.find(',', start);
        std::string piece =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // "1,x,2" gives true, false, true: strtol finds no digits in "x" and returns 0, and any
        // nonzero number counts as set. An empty piece is 0 as well.
        flags[k] = std::strtol(piece.c_str(), nullptr, 10) != 0;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return flags;
}

// The item is created without an owner; the list it is added to takes it over and deletes it.
QListWidgetItem* CheckableItem(const QString& text, bool checked) {
    auto* item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

} // namespace

// Only references to the catalogue, prompter and registry are kept, so all three must outlive the
// page. The identity list stays empty until LoadIdenList runs.
ucBack1::ucBack1(cProcessItem& catalogue, Prompter& prompter, reg::RegistryPrimitives& registry,
                 QWidget* parent)
    : QWidget(parent), catalogue_(catalogue), prompter_(prompter), registry_(registry) {
    setObjectName("ucBack1");

    auto* title = new QLabel("Specify the items you want to Backup", this);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* identityHeading = new QLabel("Identities to back up:", this);
    lstIdentity_ = new QListWidget(this);
    lstIdentity_->setObjectName("lstIdentity");
    identityHeading->setBuddy(lstIdentity_);

    auto* detailHeading = new QLabel("Detail:", this);
    lstDetail_ = new QListWidget(this);
    lstDetail_->setObjectName("lstDetail");
    detailHeading->setBuddy(lstDetail_);
    {
        BusyScope busy(busy_);
        for (ItemKind kind : kAllItemKinds)
            lstDetail_->addItem(CheckableItem(ItemCaption(kind), false));
    }

    auto* note = new QLabel("- To back up Hotmail and News Messages correctly, both Messages and "
                            "Accounts must be checked.",
                            this);
    note->setObjectName("lblNote");
    // Two lines where the font allows; fonts differ, so the break is the label's, never a clip.
    note->setWordWrap(true);

    auto* lists = new QGridLayout;
    lists->addWidget(identityHeading, 0, 0);
    lists->addWidget(detailHeading, 0, 1);
    lists->addWidget(lstIdentity_, 1, 0);
    lists->addWidget(lstDetail_, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(lists, 1);
    layout->addWidget(note);

    connect(lstIdentity_, &QListWidget::currentRowChanged, this,
            &ucBack1::lstIdentity_CurrentRowChanged);
    connect(lstIdentity_, &QListWidget::itemChanged, this, &ucBack1::lstIdentity_ItemCheck);
    connect(lstDetail_, &QListWidget::itemChanged, this, &ucBack1::lstDetail_ItemCheck);
}

void ucBack1::LoadIdenList() {
    // A filled list is left alone, which keeps the user's choice. After an empty catalogue the
    // count is still 0, so a later call tries again.
    if (lstIdentity_->count() > 0)
        return;
    {
        BusyScope busy(busy_);
        shownChecked_.clear();
        for (int i = 0; i < catalogue_.Count(); ++i) {
            // An identity whose text says "nothing" stays unchecked, as everywhere else.
            bool checked = catalogue_.Detail[i] != kNoItemFlags;
            lstIdentity_->addItem(CheckableItem(Q(catalogue_.Identities[i]), checked));
            shownChecked_.push_back(checked);
        }
    }
    if (lstIdentity_->count() == 0) {
        lstDetail_->setEnabled(false);
        return;
    }
    lstDetail_->setEnabled(true);
    // The row is selected after the busy scope has closed, because lstIdentity_CurrentRowChanged
    // does nothing while busy_ is set. If row 0 is already current, setCurrentRow would emit no
    // signal, so the items are drawn directly.
    if (lstIdentity_->currentRow() == 0)
        ShowDetail();
    else
        lstIdentity_->setCurrentRow(0);
}

void ucBack1::lstIdentity_CurrentRowChanged(int) {
    if (busy_)
        return;
    ShowDetail();
}

void ucBack1::ShowDetail() {
    int row = lstIdentity_->currentRow();
    if (row < 0 || row >= catalogue_.Count())
        return;
    const auto flags = FlagsOf(catalogue_.Detail[row]);
    // Without this, the first box changed would run lstDetail_ItemCheck, which would store a mix
    // of the new identity's flags and the previous one's boxes in this row's text.
    BusyScope busy(busy_);
    for (int k = 0; k < kItemKindCount; ++k)
        lstDetail_->item(k)->setCheckState(flags[k] ? Qt::Checked : Qt::Unchecked);
    lstDetail_->setCurrentRow(0);
}

void ucBack1::lstIdentity_ItemCheck(QListWidgetItem* item) {
    if (busy_ || lstIdentity_->currentRow() < 0)
        return;
    int row = lstIdentity_->row(item);
    if (row < 0 || row >= catalogue_.Count() || row >= static_cast<int>(shownChecked_.size()))
        return;
    bool checked = item->checkState() == Qt::Checked;
    if (checked == shownChecked_[row])
        return;
    shownChecked_[row] = checked;
    // Toggling an identity drops its individual item choices: checking it gives the default set,
    // not the items it had before it was unchecked.
    catalogue_.Detail[row] = checked ? kDefaultItemFlags : kNoItemFlags;
    // A click on a box makes its row current first, so the item list would
    // otherwise keep showing the flags the click has just replaced.
    if (row == lstIdentity_->currentRow())
        ShowDetail();
}

void ucBack1::lstDetail_ItemCheck(QListWidgetItem*) {
    if (busy_)
        return;
    int row = lstIdentity_->currentRow();
    if (row < 0 || row >= catalogue_.Count())
        return;
    std::array<bool, kItemKindCount> flags{};
    for (int k = 0; k < kItemKindCount; ++k)
        flags[k] = lstDetail_->item(k)->checkState() == Qt::Checked;
    // The text is rebuilt from all boxes, not just the changed one, so it matches what the list
    // shows.
    std::string text = MakeItemFlags(flags);
    catalogue_.Detail[row] = text;
    BusyScope busy(busy_);
    // The identity's box follows its items: clearing the last item unchecks it, and ticking an
    // item on an unchecked identity checks it.
    if (text == kNoItemFlags)
        SetIdentityChecked(row, false);
    else if (!IdentityChecked(row))
        SetIdentityChecked(row, true);
}

// Changes the box and its remembered state together but leaves the flag text alone, so callers
// must keep catalogue_.Detail in step. Going through lstIdentity_ItemCheck instead would overwrite
// the chosen items with a whole default or empty set.
void ucBack1::SetIdentityChecked(int row, bool checked) {
    BusyScope busy(busy_);
    lstIdentity_->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    if (row < static_cast<int>(shownChecked_.size()))
        shownChecked_[row] = checked;
}

bool ucBack1::IdentityChecked(int row) const {
    return lstIdentity_->item(row)->checkState() == Qt::Checked;
}

// Nothing is recorded until every check has passed: after a refusal, SelectIdentity and totalItem_
// still hold the values of the last successful call.
bool ucBack1::CheckReady() {
    const int rows = std::min(lstIdentity_->count(), catalogue_.Count());
    long checked = 0;
    for (int i = 0; i < rows; ++i)
        checked += IdentityChecked(i) ? 1 : 0;
    if (checked == 0) {
        prompter_.MessageBox(kNothingMessage, Buttons::OK, Icon::Information);
        return false;
    }
    try {
        reg::RegistryRoutines registry(registry_);
        for (int i = 0; i < rows; ++i) {
            if (!IdentityChecked(i))
                continue;
            registry.hKey = reg::kHkeyCurrentUser;
            // For the key name ID this gives Identities\ID\Software\Microsoft\Outlook Express\5.0.
            // One checked identity without that key refuses the whole selection.
            registry.KeyRoot = std::string(kIdentitiesKey) + "\\" + catalogue_.IdentitiesID[i] +
                               kIdentitySoftwareKey + kOutlookExpressTail;
            registry.Subkey.clear();
            if (!registry.KeyExists()) {
                prompter_.MessageBox("Cannot find any data for the identity " +
                                         catalogue_.Identities[i] +
                                         ".  \r\nOpen Outlook Express and switch to this "
                                         "identity, then try it again!",
                                     Buttons::OK, Icon::Information);
                return false;
            }
        }
    } catch (const Error& e) {
        // The registry store could not be opened.
        prompter_.MessageBox(e.Description(), Buttons::OK, Icon::Critical);
        return false;
    }
    std::vector<bool> selected;
    // One entry per catalogue identity, in catalogue order; an identity without a row in the list
    // counts as not chosen.
    for (int i = 0; i < catalogue_.Count(); ++i)
        selected.push_back(i < rows && IdentityChecked(i));
    catalogue_.SelectIdentity = selected;
    totalItem_ = checked;
    return true;
}

bool ucBack1::SelectItem(const std::string& name, const std::string& flags) {
    int row = -1;
    for (int i = 0; i < lstIdentity_->count(); ++i) {
        // When several identities share a display name, the first one is taken.
        if (lstIdentity_->item(i)->text() == Q(name)) {
            row = i;
            break;
        }
    }
    if (row < 0 || row >= catalogue_.Count())
        return false;
    SetIdentityChecked(row, true);
    // The row must be current before the item boxes are ticked, since lstDetail_ItemCheck writes
    // to the current identity's text.
    if (lstIdentity_->currentRow() == row)
        ShowDetail();
    else
        lstIdentity_->setCurrentRow(row);
    for (int k = 0; k < kItemKindCount; ++k) {
        // Flags are expected as single characters with one separator between them, so item k sits
        // at 2 * k: in "0,1,1" items 1 and 2 are read at positions 2 and 4.
        std::size_t at = static_cast<std::size_t>(2 * k);
        // Items are only ever added here; those already in the identity's text stay checked unless
        // ClearSelection ran first. busy_ is not set, so each newly ticked box reaches the
        // catalogue through lstDetail_ItemCheck.
        if (at < flags.size() && flags[at] == '1')
            lstDetail_->item(k)->setCheckState(Qt::Checked);
    }
    // Asked for nothing on an identity that has nothing: it is not chosen.
    if (catalogue_.Detail[row] == kNoItemFlags)
        SetIdentityChecked(row, false);
    return true;
}

void ucBack1::ClearSelection() {
    // The rows must exist before they can be cleared, and SelectItem looks names up in this list.
    LoadIdenList();
    BusyScope busy(busy_);
    for (int i = 0; i < std::min(lstIdentity_->count(), catalogue_.Count()); ++i) {
        catalogue_.Detail[i] = kNoItemFlags;
        SetIdentityChecked(i, false);
    }
    // Every listed identity now has the empty flag text, so clear boxes are right whichever row is
    // current.
    for (int k = 0; k < kItemKindCount; ++k)
        lstDetail_->item(k)->setCheckState(Qt::Unchecked);
}

} // namespace mailstow::backup
