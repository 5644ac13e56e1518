#include "restore/gui/ucRestor2.h"

#include "environment/cProcessItem.h"
#include "restore/RegistryItemRestorer.h"
#include "restore/clsRestore.h"
#include "ui/qt_text.h"
#include "util/Prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <array>
#include <functional>

namespace mailstow::restore {

namespace {

// A doubled "&" shows as one; a single one would underline the next letter.
const char* const kItemCaptions[kItemKindCount] = {
    "E-Mail && News Messages", "Accounts",        "Address Book",
    "Mail && News Rules",      "Blocked Senders", "Signatures"};

// Piece index of an item-flag text split at its commas; "" when there is none.
std::string Piece(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = text.find(',', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    std::size_t end = text.find(',', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The closed list steps through its entries with the arrow keys, typed letters and
// the wheel, raising activated at every step: a step on the way to Kids must not
// take Anna's target away. A stepped entry counts once focus leaves the box or
// Enter is pressed; a choice from the open list counts at once, as before.
class TargetBox : public QComboBox {
  public:
    using QComboBox::QComboBox;

    bool stepping = false;
    std::function<void()> commit;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && commit)
            commit();
        stepping = true;
        QComboBox::keyPressEvent(event);
        stepping = false;
    }
    void wheelEvent(QWheelEvent* event) override {
        stepping = true;
        QComboBox::wheelEvent(event);
        stepping = false;
    }
    void focusOutEvent(QFocusEvent* event) override {
        QComboBox::focusOutEvent(event);
        // The box's own list taking the focus is no leaving.
        if (event->reason() != Qt::PopupFocusReason && commit)
            commit();
    }
};

} // namespace

class ucRestor2::Busy {
  public:
    explicit Busy(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Busy() { flag_ = old_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    bool& flag_;
    bool old_;
};

ucRestor2::ucRestor2(clsRestore& plan, const cProcessItem& catalogue, Prompter& prompter,
                     QWidget* parent)
    : QWidget(parent), plan_(plan), catalogue_(catalogue), prompter_(prompter) {
    setObjectName("ucRestor2");

    auto* title = new QLabel("Choose identities to restore", this);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* fmeFrom = new QGroupBox("Restore from:", this);
    fmeFrom->setObjectName("fmeFrom");
    lstID_ = new QListWidget(fmeFrom);
    lstID_->setObjectName("lstID");
    auto* fromLayout = new QVBoxLayout(fmeFrom);
    fromLayout->addWidget(lstID_);

    auto* fmeTo = new QGroupBox("Restore to identity:", this);
    fmeTo->setObjectName("fmeTo");
    auto* targetBox = new TargetBox(fmeTo);
    targetBox->commit = [this] { CommitTarget(); };
    cobToID_ = targetBox;
    cobToID_->setObjectName("cobToID");
    cobToID_->setEditable(false);
    auto* fmeItems = new QGroupBox("Items to restore", fmeTo);
    fmeItems->setObjectName("fmeItems");
    auto* itemsLayout = new QVBoxLayout(fmeItems);
    itemsLayout->setSpacing(2);
    for (int i = 0; i < kItemKindCount; ++i) {
        chkItem_[i] = new QCheckBox(kItemCaptions[i], fmeItems);
        chkItem_[i]->setObjectName(QString("chkItem%1").arg(i));
        itemsLayout->addWidget(chkItem_[i]);
        // Also raised when the page sets a box itself, which bBusy then ignores.
        connect(chkItem_[i], &QCheckBox::toggled, this, [this, i] { chkItem_Click(i); });
    }
    auto* toLayout = new QVBoxLayout(fmeTo);
    toLayout->addWidget(cobToID_);
    toLayout->addWidget(fmeItems, 1);

    auto* frames = new QHBoxLayout;
    frames->addWidget(fmeFrom, 1);
    frames->addWidget(fmeTo, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(frames, 1);

    connect(lstID_, &QListWidget::currentRowChanged, this, [this] { lstID_Click(); });
    connect(lstID_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { lstID_ItemCheck(lstID_->row(item)); });
    // Only the user's choices: the page's own settings of the box raise nothing.
    connect(cobToID_, &QComboBox::activated, this, [this, targetBox] {
        targetPending_ = targetBox->stepping;
        if (!targetPending_)
            cobToID_Click();
    });
}

ucRestor2::~ucRestor2() {
    // The window closing beneath QWidget's destructor moves the focus out of the box,
    // and this page is gone by then.
    static_cast<TargetBox*>(cobToID_)->commit = nullptr;
}

void ucRestor2::CommitTarget() {
    if (!targetPending_)
        return;
    targetPending_ = false;
    cobToID_Click();
}

QCheckBox* ucRestor2::chkItem(int index) const {
    return index >= 0 && index < kItemKindCount ? chkItem_[index] : nullptr;
}

bool ucRestor2::RowTicked(int n) const {
    QListWidgetItem* item = lstID_->item(n);
    return item && item->checkState() == Qt::Checked;
}

void ucRestor2::SetRowTicked(int n, bool ticked) {
    Busy busy(bBusy_);
    if (QListWidgetItem* item = lstID_->item(n))
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

bool ucRestor2::NoTargetShown() const {
    return cobToID_->currentIndex() < 0 || cobToID_->currentIndex() == cobToID_->count() - 1;
}

void ucRestor2::LoadIDList() {
    {
        Busy busy(bBusy_);
        lstID_->clear();
        for (long row = 1; row <= plan_.Count(); ++row) {
            auto* item = new QListWidgetItem(Q(plan_.GetItemValue(clsRestore::IDName, row)));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(plan_.GetItemValue(clsRestore::Selected, row) == "True"
                                    ? Qt::Checked
                                    : Qt::Unchecked);
            lstID_->addItem(item);
        }
        cobToID_->clear();
        for (const std::string& name : catalogue_.Identities)
            cobToID_->addItem(Q(name));
        cobToID_->addItem(kNoTargetEntry);
        if (!RowTicked(0))
            cobToID_->setCurrentIndex(cobToID_->count() - 1);
        lstID_->setCurrentRow(lstID_->count() > 0 ? 0 : -1);
    }
    if (lstID_->count() == 0) {
        // Nothing to show: the boxes belong to no row.
        Busy busy(bBusy_);
        for (QCheckBox* box : chkItem_) {
            box->setChecked(false);
            box->setEnabled(false);
        }
        return;
    }
    lstID_Click();
}

void ucRestor2::lstID_Click() {
    if (bBusy_)
        return;
    Busy busy(bBusy_);
    // What the box showed for the row before belongs to it no more.
    targetPending_ = false;
    const long r = lstID_->currentRow() + 1;
    if (r < 1 || r > plan_.Count())
        return;
    // By key name first: display names may repeat among the user's identities.
    const std::string toId = plan_.GetItemValue(clsRestore::ToID, r);
    const std::string toName = plan_.GetItemValue(clsRestore::ToIDName, r);
    int entry = cobToID_->count() - 1;
    if (!toName.empty()) {
        int byKey = -1, byName = -1;
        for (int i = 0; i < catalogue_.Count() && i < cobToID_->count() - 1; ++i) {
            if (byKey < 0 && catalogue_.IdentitiesID[i] == toId)
                byKey = i;
            if (byName < 0 && catalogue_.Identities[i] == toName)
                byName = i;
        }
        if (byKey >= 0)
            entry = byKey;
        else if (byName >= 0)
            entry = byName;
    }
    cobToID_->setCurrentIndex(entry);

    const std::string detail = plan_.GetItemValue(clsRestore::IDDetail, r);
    const std::string restore = plan_.GetItemValue(clsRestore::ToRestoreDetail, r);
    for (int i = 0; i < kItemKindCount; ++i) {
        chkItem_[i]->setEnabled(Piece(detail, i) == "1");
        chkItem_[i]->setChecked(RestoreFlagSet(restore, kAllItemKinds[i]));
    }
    if (NoTargetShown() && RowTicked(static_cast<int>(r - 1))) {
        plan_.SetItemValue(clsRestore::ToRestoreDetail, kNoItemFlags, r);
        for (QCheckBox* box : chkItem_)
            box->setChecked(false);
        SetRowTicked(static_cast<int>(r - 1), false);
        prompter_.MessageBox(kChooseTargetFirstText, Buttons::OK, Icon::Information);
    }
}

void ucRestor2::lstID_ItemCheck(int n) {
    if (lstID_->currentRow() < 0 || bBusy_)
        return;
    Busy busy(bBusy_);
    prompter_.Yield();
    const long r = n + 1;
    if (r < 1 || r > plan_.Count())
        return;
    const bool ticked = RowTicked(n);
    const bool current = n == lstID_->currentRow();
    // A tick that did not come with a click on the row (the keyboard's Space, for one)
    // must not leave a row without a target for the restore.
    if (ticked && plan_.GetItemValue(clsRestore::ToID, r).empty()) {
        SetRowTicked(n, false);
        plan_.SetItemValue(clsRestore::ToRestoreDetail, kNoItemFlags, r);
        plan_.SetItemValue(clsRestore::Selected, "False", r);
        if (current)
            for (QCheckBox* box : chkItem_)
                box->setChecked(false);
        prompter_.MessageBox(kChooseTargetFirstText, Buttons::OK, Icon::Information);
        return;
    }
    const std::string detail = plan_.GetItemValue(clsRestore::IDDetail, r);
    std::array<bool, kItemKindCount> on{};
    for (int i = 0; i < kItemKindCount; ++i) {
        on[i] = ticked && Piece(detail, i) == "1";
        if (current)
            chkItem_[i]->setChecked(on[i]);
    }
    plan_.SetItemValue(clsRestore::ToRestoreDetail, MakeItemFlags(on), r);
    plan_.SetItemValue(clsRestore::Selected, ticked ? "True" : "False", r);
}

void ucRestor2::cobToID_Click() {
    if (bBusy_)
        return;
    Busy busy(bBusy_);
    const long r = lstID_->currentRow() + 1;
    if (r < 1 || r > plan_.Count())
        return;
    const int entry = cobToID_->currentIndex();
    const bool noTarget = NoTargetShown();
    const std::string chosen = S(cobToID_->currentText());
    for (long k = 1; k <= plan_.Count(); ++k) {
        if (k != r) {
            if (plan_.GetItemValue(clsRestore::ToIDName, k) == chosen) {
                plan_.SetItemValue(clsRestore::ToIDName, "", k);
                plan_.SetItemValue(clsRestore::ToID, "", k);
                plan_.SetItemValue(clsRestore::Selected, "False", k);
                plan_.SetItemValue(clsRestore::ToRestoreDetail, kNoItemFlags, k);
                SetRowTicked(static_cast<int>(k - 1), false);
            }
        } else if (noTarget) {
            for (QCheckBox* box : chkItem_)
                box->setChecked(false);
            SetRowTicked(static_cast<int>(r - 1), false);
            plan_.SetItemValue(clsRestore::ToIDName, "", r);
            plan_.SetItemValue(clsRestore::ToID, "", r);
            plan_.SetItemValue(clsRestore::ToRestoreDetail, kNoItemFlags, r);
        } else if (entry < catalogue_.Count()) {
            plan_.SetItemValue(clsRestore::ToIDName, catalogue_.Identities[entry], r);
            plan_.SetItemValue(clsRestore::ToID, catalogue_.IdentitiesID[entry], r);
            // The boxes stay as they are, so a ticked row keeps what they show: a
            // box the user unticked must not be restored because the target changed.
            // An unticked row restores nothing; ticking it selects everything anyway.
            const std::string detail = plan_.GetItemValue(clsRestore::IDDetail, r);
            if (RowTicked(static_cast<int>(r - 1))) {
                std::array<bool, kItemKindCount> on{};
                for (int i = 0; i < kItemKindCount; ++i)
                    on[i] = chkItem_[i]->isChecked() && Piece(detail, i) == "1";
                plan_.SetItemValue(clsRestore::ToRestoreDetail, MakeItemFlags(on), r);
            } else {
                plan_.SetItemValue(clsRestore::ToRestoreDetail, detail, r);
            }
        }
    }
}

void ucRestor2::chkItem_Click(int index) {
    if (bBusy_ || index < 0 || index >= kItemKindCount)
        return;
    if (NoTargetShown() && chkItem_[index]->isChecked()) {
        prompter_.MessageBox(kChooseTargetFirstText, Buttons::OK, Icon::Information);
        // Raises this handler again, which records the boxes.
        chkItem_[index]->setChecked(false);
        return;
    }
    Busy busy(bBusy_);
    const int n = lstID_->currentRow();
    if (n < 0 || n + 1 > plan_.Count())
        return;
    std::array<bool, kItemKindCount> on{};
    for (int i = 0; i < kItemKindCount; ++i)
        on[i] = chkItem_[i]->isChecked();
    const std::string flags = MakeItemFlags(on);
    plan_.SetItemValue(clsRestore::ToRestoreDetail, flags, n + 1);
    SetRowTicked(n, flags != kNoItemFlags);
}

bool ucRestor2::CheckReady() {
    // Next taken with a key while a stepped entry is shown: that entry is the choice.
    CommitTarget();
    bool any = false;
    for (int n = 0; n < lstID_->count(); ++n) {
        const bool ticked = RowTicked(n);
        plan_.SetItemValue(clsRestore::Selected, ticked ? "True" : "False", n + 1);
        any = any || ticked;
    }
    if (any)
        return true;
    prompter_.MessageBox(kChooseIdentityText, Buttons::OK, Icon::Information);
    return false;
}

} // namespace mailstow::restore
