#include "backup/gui/ucBack1.h"
#include "environment/DemoProfile.h"
#include "environment/cProcessItem.h"
#include "gui/GuiFixture.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

namespace mailstow {
namespace {

using backup::ucBack1;

const char* const kNothing = "Nothing to backup, Please select at least one item to backup";
const std::string kAll = "1,1,1,1,1,1";
const std::string kNone = "0,0,0,0,0,0";

// The page over a catalogue read from the test's own store, driven through its two
// lists from the keyboard.
class Back1Test : public test::GuiFixture {
  protected:
    void TearDown() override {
        // Before the fixture deletes every window that is left.
        page.reset();
        GuiFixture::TearDown();
    }

    // The demo user: "Main Identity" and "Anna" have Outlook Express data, "Kids"
    // was never opened in it.
    void LoadDemo() {
        BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
        MakePage();
    }
    void MakePage() {
        catalogue = std::make_unique<cProcessItem>();
        page = std::make_unique<ucBack1>(*catalogue, prompter, reg::PlatformRegistry());
        page->show();
        page->LoadIdenList();
        identities = page->findChild<QListWidget*>("lstIdentity");
        items = page->findChild<QListWidget*>("lstDetail");
        ASSERT_NE(identities, nullptr);
        ASSERT_NE(items, nullptr);
    }
    void AddIdentity(const std::string& key, const std::string& name) {
        reg::RegistryRoutines r;
        r.hKey = reg::kHkeyCurrentUser;
        r.KeyRoot.clear();
        ASSERT_TRUE(r.CreateKey("Identities\\" + key));
        r.KeyRoot = "Identities\\" + key;
        r.Subkey.clear();
        ASSERT_TRUE(r.SetRegistryValue("Username", name, reg::kRegSz));
    }

    // Moves to a row and presses Space on it, as a keyboard user ticks a box.
    static void Press(QListWidget* list, int row) {
        list->setCurrentRow(row);
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(list, &space);
    }
    static bool Checked(QListWidget* list, int row) {
        return list->item(row)->checkState() == Qt::Checked;
    }
    std::vector<bool> IdentityBoxes() const {
        std::vector<bool> out;
        for (int i = 0; i < identities->count(); ++i)
            out.push_back(Checked(identities, i));
        return out;
    }
    // The item rows as an item-flag text.
    std::string ItemBoxes() const {
        std::string out;
        for (int k = 0; k < items->count(); ++k)
            out += std::string(k ? "," : "") + (Checked(items, k) ? "1" : "0");
        return out;
    }

    std::unique_ptr<cProcessItem> catalogue;
    std::unique_ptr<ucBack1> page;
    QListWidget* identities = nullptr;
    QListWidget* items = nullptr;
};

TEST_F(Back1Test, NoIdentitiesLeaveNothingToChooseAndNothingToBackUp) {
    MakePage();
    EXPECT_EQ(identities->count(), 0);
    EXPECT_EQ(ItemBoxes(), kNone);
    EXPECT_FALSE(items->isEnabled());

    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, kNothing);
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Information);
    EXPECT_EQ(page->TotalItem(), 0);
    EXPECT_TRUE(catalogue->SelectIdentity.empty());
}

TEST_F(Back1Test, ASingleIdentityIsCheckedAndCurrentWithAllItems) {
    AddIdentity("{5D0C33A1-0000-4000-8000-000000000001}", "Solo");
    MakePage();
    ASSERT_EQ(identities->count(), 1);
    EXPECT_EQ(identities->item(0)->text().toStdString(), "Solo");
    EXPECT_TRUE(Checked(identities, 0));
    EXPECT_EQ(identities->currentRow(), 0);
    EXPECT_TRUE(items->isEnabled());
    EXPECT_EQ(ItemBoxes(), kAll);
}

TEST_F(Back1Test, ItemBoxesAndIdentityBoxesKeepEachOtherAndTheCatalogueInStep) {
    LoadDemo();
    ASSERT_EQ(identities->count(), 3);
    EXPECT_EQ(IdentityBoxes(), (std::vector<bool>{true, true, true}));

    // Clearing all six items of Anna clears her box.
    identities->setCurrentRow(1);
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(Checked(identities, 1)) << "before item " << k;
        Press(items, k);
    }
    EXPECT_FALSE(Checked(identities, 1));
    EXPECT_EQ(catalogue->Detail[1], kNone);

    // Checking one item checks her again, with just that item.
    Press(items, 2);
    EXPECT_TRUE(Checked(identities, 1));
    EXPECT_EQ(catalogue->Detail[1], "0,0,1,0,0,0");

    // Her flags come back when she is made current again; the others kept theirs.
    identities->setCurrentRow(0);
    EXPECT_EQ(ItemBoxes(), kAll);
    identities->setCurrentRow(1);
    EXPECT_EQ(ItemBoxes(), "0,0,1,0,0,0");
    EXPECT_EQ(items->currentRow(), 0);

    // Her own box: cleared gives nothing, checked gives everything, and the item
    // list of the current identity follows at once.
    Press(identities, 1);
    EXPECT_EQ(catalogue->Detail[1], kNone);
    EXPECT_EQ(ItemBoxes(), kNone);
    Press(identities, 1);
    EXPECT_EQ(catalogue->Detail[1], kAll);
    EXPECT_EQ(ItemBoxes(), kAll);

    // Showing the page again keeps the choice.
    Press(identities, 2);
    page->LoadIdenList();
    EXPECT_EQ(identities->count(), 3);
    EXPECT_EQ(IdentityBoxes(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(catalogue->Detail, (std::vector<std::string>{kAll, kAll, kNone}));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(Back1Test, AnIdentityWithoutOutlookExpressDataBlocksNextByName) {
    BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    // Sorts after Kids: only the first identity without data is named.
    AddIdentity("{F0000000-0000-4000-8000-000000000009}", "Zoe");
    MakePage();
    ASSERT_EQ(identities->count(), 4);

    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Cannot find any data for the identity Kids.  \r\n"
                                      "Open Outlook Express and switch to this identity, then "
                                      "try it again!");
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Information);
    EXPECT_TRUE(catalogue->SelectIdentity.empty());
    EXPECT_EQ(page->TotalItem(), 0);

    Press(identities, 2);
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_NE(prompter.boxes[1].text.find("identity Zoe."), std::string::npos);

    Press(identities, 3);
    EXPECT_TRUE(page->CheckReady());
    EXPECT_EQ(catalogue->SelectIdentity, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(page->TotalItem(), 2);
}

TEST_F(Back1Test, TotalItemCountsTheLastSuccessfulValidationOnly) {
    LoadDemo();
    Press(identities, 2);
    EXPECT_TRUE(page->CheckReady());
    EXPECT_EQ(page->TotalItem(), 2);
    // Next, Back, Next: counted again, not added up.
    EXPECT_TRUE(page->CheckReady());
    EXPECT_EQ(page->TotalItem(), 2);
    EXPECT_EQ(catalogue->SelectIdentity, (std::vector<bool>{true, true, false}));

    // A refusal records nothing.
    Press(identities, 2);
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    EXPECT_EQ(page->TotalItem(), 2);
    EXPECT_EQ(catalogue->SelectIdentity, (std::vector<bool>{true, true, false}));

    Press(identities, 2);
    Press(identities, 0);
    EXPECT_TRUE(page->CheckReady());
    EXPECT_EQ(page->TotalItem(), 1);
    EXPECT_EQ(catalogue->SelectIdentity, (std::vector<bool>{false, true, false}));
}

TEST_F(Back1Test, SelectItemChecksTheNamedIdentityAndItsFlaggedItems) {
    struct Case {
        const char* what;
        bool clearFirst;
        const char* before; // flags given to Anna by an earlier SelectItem, or null
        std::string name;
        std::string flags;
        bool found;
        std::vector<std::string> details;
        std::vector<bool> boxes;
    } cases[] = {
        {"unknown name", false, nullptr, "Nobody", kAll, false, {kAll, kAll, kAll}, {1, 1, 1}},
        {"unknown after clearing",
         true,
         nullptr,
         "Nobody",
         kAll,
         false,
         {kNone, kNone, kNone},
         {0, 0, 0}},
        {"names compare exactly",
         true,
         nullptr,
         "anna",
         kAll,
         false,
         {kNone, kNone, kNone},
         {0, 0, 0}},
        {"only checks", false, nullptr, "Anna", "0,1,0,1,0,1", true, {kAll, kAll, kAll}, {1, 1, 1}},
        {"others left as they were",
         true,
         "1,0,1,0,0,0",
         "Anna",
         "0,1,0,1,0,1",
         true,
         {kNone, "1,1,1,1,0,1", kNone},
         {0, 1, 0}},
        {"exact after clearing",
         true,
         nullptr,
         "Anna",
         "0,1,0,1,0,1",
         true,
         {kNone, "0,1,0,1,0,1", kNone},
         {0, 1, 0}},
        {"nothing asked stays unchecked",
         true,
         nullptr,
         "Kids",
         kNone,
         true,
         {kNone, kNone, kNone},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadDemo();
        if (c.clearFirst)
            page->ClearSelection();
        if (c.before) {
            ASSERT_TRUE(page->SelectItem("Anna", c.before));
        }
        identities->setCurrentRow(2);

        EXPECT_EQ(page->SelectItem(c.name, c.flags), c.found);
        EXPECT_EQ(catalogue->Detail, c.details);
        EXPECT_EQ(IdentityBoxes(), c.boxes);
        if (c.found) {
            int row = catalogue->FindByName(c.name) - 1;
            EXPECT_EQ(identities->currentRow(), row);
            EXPECT_EQ(ItemBoxes(), catalogue->Detail[row]);
        } else {
            EXPECT_EQ(identities->currentRow(), 2);
        }
        EXPECT_TRUE(catalogue->SelectIdentity.empty());
    }
}

TEST_F(Back1Test, ClearSelectionThenSelectItemValidatesExactlyTheNamedChoice) {
    LoadDemo();
    page->ClearSelection();
    EXPECT_EQ(ItemBoxes(), kNone);
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kNothing});

    ASSERT_TRUE(page->SelectItem("Main Identity", "1,0,0,0,0,0"));
    ASSERT_TRUE(page->SelectItem("Anna", "0,0,0,0,1,1"));
    EXPECT_TRUE(page->CheckReady());
    EXPECT_EQ(page->TotalItem(), 2);
    EXPECT_EQ(catalogue->SelectIdentity, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(catalogue->Detail, (std::vector<std::string>{"1,0,0,0,0,0", "0,0,0,0,1,1", kNone}));
}

} // namespace
} // namespace mailstow
