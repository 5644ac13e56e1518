#include "environment/cProcessItem.h"
#include "gui/RestoreGuiFixture.h"
#include "restore/BackupOpener.h"
#include "restore/clsRestore.h"
#include "restore/gui/ucRestor2.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mailstow::restore {
namespace {

const std::string kAll = "1,1,1,1,1,1";
const std::string kNone = "0,0,0,0,0,0";
const char* const kChooseTarget = "Please select a Target Identity first!         ";

// The identity page over a backup of three identities, opened as the restore file
// page opens it: "Main Identity" and "Work" are the user's too and map onto them,
// "Gone" is not. The user also has "Extra". Driven by mouse and keyboard as a user
// would.
class Restor2Test : public test::RestoreGuiFixture {
  protected:
    void SetUp() override {
        RestoreGuiFixture::SetUp();
        prompter.AnswerAllBoxes(Answer::OK);
        AddIdentity("{M}", "Main Identity");
        AddIdentity("{W}", "Work");
        AddIdentity("{X}", "Extra");
        catalogue = std::make_unique<cProcessItem>();
        ASSERT_EQ(catalogue->Identities,
                  (std::vector<std::string>{"Main Identity", "Work", "Extra"}));
        zip = MakeArchive("a.msw", {{"IdList.lst", IdList({{"Main Identity", "{A}", kAll},
                                                           {"Gone", "{B}", "0,1,0,1,0,0"},
                                                           {"Work", "{C}", "1,0,1,0,0,1"}})}});
    }
    void Open() {
        plan.ClearData();
        prompter.boxes.clear();
        BackupOpener opener(plan, *catalogue, prompter);
        ASSERT_TRUE(opener.OpenBackup(zip));
        ASSERT_EQ(plan.Count(), 3);
        // Deleted with the other windows when the test ends.
        page = new ucRestor2(plan, *catalogue, prompter);
        page->show();
        page->LoadIDList();
    }

    // A click on a row's name.
    void Click(int row) { page->lstID()->setCurrentRow(row); }
    // Space on a row: its box ticks without a click on the row.
    void Space(int row) {
        page->lstID()->setCurrentRow(row);
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(page->lstID(), &space);
    }
    // Picks an entry from the drop-down list with the keyboard.
    void Choose(const char* entry) {
        QComboBox* box = page->cobToID();
        int index = box->findText(entry);
        ASSERT_GE(index, 0) << entry;
        box->showPopup();
        box->view()->setCurrentIndex(box->model()->index(index, 0));
        test::Gui::PressKey(box->view(), Qt::Key_Return);
        ASSERT_FALSE(box->view()->isVisible());
        ASSERT_EQ(box->currentIndex(), index);
    }
    void Item(int index) { page->chkItem(index)->click(); }

    std::vector<bool> Ticks() const {
        std::vector<bool> out;
        for (int i = 0; i < page->lstID()->count(); ++i)
            out.push_back(page->lstID()->item(i)->checkState() == Qt::Checked);
        return out;
    }
    std::string Boxes(bool enabled = false) const {
        std::string out;
        for (int i = 0; i < 6; ++i) {
            QCheckBox* box = page->chkItem(i);
            out += std::string(i ? "," : "") +
                   ((enabled ? box->isEnabled() : box->isChecked()) ? "1" : "0");
        }
        return out;
    }
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        for (long r = 1; r <= plan.Count(); ++r)
            out.push_back(plan.GetItemValue(column, r));
        return out;
    }

    std::string zip;
    clsRestore plan;
    std::unique_ptr<cProcessItem> catalogue;
    ucRestor2* page = nullptr;
};

TEST_F(Restor2Test, ControlsCarryTheirTexts) {
    Open();
    EXPECT_EQ(page->findChild<QLabel*>("lblTitle")->text(), "Choose identities to restore");
    EXPECT_TRUE(page->findChild<QLabel*>("lblTitle")->font().bold());
    EXPECT_EQ(page->findChild<QGroupBox*>("fmeFrom")->title(), "Restore from:");
    EXPECT_EQ(page->findChild<QGroupBox*>("fmeTo")->title(), "Restore to identity:");
    EXPECT_EQ(page->findChild<QGroupBox*>("fmeItems")->title(), "Items to restore");
    const char* captions[] = {"E-Mail && News Messages", "Accounts",        "Address Book",
                              "Mail && News Rules",      "Blocked Senders", "Signatures"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page->chkItem(i)->text(), captions[i]);
    QComboBox* targets = page->cobToID();
    EXPECT_FALSE(targets->isEditable());
    std::vector<std::string> entries;
    for (int i = 0; i < targets->count(); ++i)
        entries.push_back(targets->itemText(i).toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Main Identity", "Work", "Extra",
                                                 "-- Selete an Identity --"}));
    std::vector<std::string> rows;
    for (int i = 0; i < page->lstID()->count(); ++i)
        rows.push_back(page->lstID()->item(i)->text().toStdString());
    EXPECT_EQ(rows, (std::vector<std::string>{"Main Identity", "Gone", "Work"}));
}

TEST_F(Restor2Test, EachHandlerKeepsTheListTheBoxesAndThePlanInStep) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<bool> ticks;
        const char* target; // what the drop-down list shows
        std::string boxes;
        std::vector<std::string> toId;
        std::vector<std::string> toRestore;
        std::vector<std::string> messages;
    };
    const std::string gone = "0,1,0,1,0,0";
    const std::string work = "1,0,1,0,0,1";
    const Case cases[] = {
        {"matched rows start ticked, with their targets and every item",
         [] {},
         {true, false, true},
         "Main Identity",
         kAll,
         {"{M}", "", "{W}"},
         {kAll, kNone, work},
         {}},
        {"a row without a match shows no target; boxes it lacks are disabled and stay clear",
         [&] {
             Click(1);
             EXPECT_EQ(Boxes(true), gone);
             Item(0);
         },
         {true, false, true},
         "-- Selete an Identity --",
         kNone,
         {"{M}", "", "{W}"},
         {kAll, kNone, work},
         {}},
        {"row 2 takes row 1's target: row 1 loses its tick, target and items",
         [&] {
             Click(1);
             Choose("Main Identity");
         },
         {false, false, true},
         "Main Identity",
         kNone,
         {"", "{M}", "{W}"},
         {kNone, gone, work},
         {}},
        {"choosing a target for an unticked row does not tick it",
         [&] {
             Click(1);
             Choose("Extra");
         },
         {true, false, true},
         "Extra",
         kNone,
         {"{M}", "{X}", "{W}"},
         {kAll, gone, work},
         {}},
        {"ticking it afterwards selects every item its backup holds",
         [&] {
             Click(1);
             Choose("Extra");
             Space(1);
         },
         {true, true, true},
         "Extra",
         gone,
         {"{M}", "{X}", "{W}"},
         {kAll, gone, work},
         {}},
        {"unticking one item keeps the row",
         [&] { Item(1); },
         {true, false, true},
         "Main Identity",
         "1,0,1,1,1,1",
         {"{M}", "", "{W}"},
         {"1,0,1,1,1,1", kNone, work},
         {}},
        {"a ticked row given another target keeps the items the user unticked",
         [&] {
             Item(0);
             Choose("Extra");
         },
         {true, false, true},
         "Extra",
         "0,1,1,1,1,1",
         {"{X}", "", "{W}"},
         {"0,1,1,1,1,1", kNone, work},
         {}},
        {"unticking all six items unticks the row",
         [&] {
             for (int i = 0; i < 6; ++i)
                 Item(i);
         },
         {false, false, true},
         "Main Identity",
         kNone,
         {"{M}", "", "{W}"},
         {kNone, kNone, work},
         {}},
        {"no target for a ticked row unticks it and its items",
         [&] { Choose("-- Selete an Identity --"); },
         {false, false, true},
         "-- Selete an Identity --",
         kNone,
         {"", "", "{W}"},
         {kNone, kNone, work},
         {}},
        {"the keyboard ticks a row without a target: refused",
         [&] { Space(1); },
         {true, false, true},
         "-- Selete an Identity --",
         kNone,
         {"{M}", "", "{W}"},
         {kAll, kNone, work},
         {kChooseTarget}},
        {"an item ticked without a target: refused",
         [&] {
             Click(1);
             Item(1);
         },
         {true, false, true},
         "-- Selete an Identity --",
         kNone,
         {"{M}", "", "{W}"},
         {kAll, kNone, work},
         {kChooseTarget}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        c.act();
        EXPECT_EQ(Ticks(), c.ticks);
        EXPECT_EQ(page->cobToID()->currentText().toStdString(), c.target);
        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(Column(clsRestore::ToID), c.toId);
        EXPECT_EQ(Column(clsRestore::ToRestoreDetail), c.toRestore);
        EXPECT_EQ(prompter.Texts(), c.messages);
        for (const auto& box : prompter.boxes)
            EXPECT_EQ(box.icon, Icon::Information);
        // What reaches the engine: every ticked row has a target.
        ASSERT_TRUE(page->CheckReady());
        for (long r = 1; r <= plan.Count(); ++r)
            if (plan.GetItemValue(clsRestore::Selected, r) == "True") {
                EXPECT_NE(plan.GetItemValue(clsRestore::ToID, r), "") << r;
            }
        page->deleteLater();
    }
}

// Arrow keys on the closed target box step through the entries; only the entry
// the user stops at counts, once focus leaves the box or Enter is pressed.
TEST_F(Restor2Test, ArrowKeysOnTheClosedTargetBoxChooseOnlyWhereTheyStop) {
    struct Case {
        const char* name;
        std::function<void(QComboBox*)> commit;
    };
    const Case cases[] = {
        {"focus leaves", [&](QComboBox*) { page->lstID()->setFocus(Qt::TabFocusReason); }},
        {"Enter", [](QComboBox* box) { test::Gui::PressKey(box, Qt::Key_Return); }},
        {"Next", [&](QComboBox*) { ASSERT_TRUE(page->CheckReady()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        // Offscreen, focus moves only within the active window.
        QApplication::setActiveWindow(page);
        QComboBox* box = page->cobToID();
        box->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(box->currentText(), "Main Identity");
        // Main Identity -> Work (row 3's target) -> Extra.
        test::Gui::PressKey(box, Qt::Key_Down);
        test::Gui::PressKey(box, Qt::Key_Down);
        ASSERT_EQ(box->currentText(), "Extra");
        EXPECT_EQ(Column(clsRestore::ToID), (std::vector<std::string>{"{M}", "", "{W}"}));
        EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true}));
        c.commit(box);
        EXPECT_EQ(Column(clsRestore::ToID), (std::vector<std::string>{"{X}", "", "{W}"}));
        EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true}));
        page->deleteLater();
    }
}

TEST_F(Restor2Test, NextWritesTheTicksAndNeedsOne) {
    Open();
    Click(2);
    Space(2); // unticked
    Click(0);
    Choose("-- Selete an Identity --");
    EXPECT_EQ(Column(clsRestore::Selected), (std::vector<std::string>{"True", "False", "False"}));
    prompter.boxes.clear();
    EXPECT_FALSE(page->CheckReady());
    EXPECT_EQ(prompter.Texts(),
              std::vector<std::string>{"You must choose at least one identity to restore! "});
    EXPECT_EQ(Column(clsRestore::Selected), (std::vector<std::string>{"False", "False", "False"}));

    // Back on the page later: built again from the plan.
    Click(2);
    Item(0);
    EXPECT_EQ(Ticks(), (std::vector<bool>{false, false, true}));
    ASSERT_TRUE(page->CheckReady());
    page->LoadIDList();
    EXPECT_EQ(Ticks(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(page->lstID()->currentRow(), 0);
    EXPECT_EQ(page->cobToID()->currentText(), "-- Selete an Identity --");
    Click(2);
    EXPECT_EQ(page->cobToID()->currentText(), "Work");
    EXPECT_EQ(Boxes(), "1,0,0,0,0,0");
}

} // namespace
} // namespace mailstow::restore
