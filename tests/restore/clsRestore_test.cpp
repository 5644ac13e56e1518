#include "restore/clsRestore.h"
#include "restore/password_prompt.h"
#include "restore/restore_paths.h"
#include "support/ScriptedPrompter.h"
#include "util/path.h"

#include <gtest/gtest.h>

namespace mailstow::restore {
namespace {

clsRestore TwoRows() {
    clsRestore plan;
    plan.AddItemData("Main", "{A}", "1,1,1,1,1,1", "True", "{X}", "Main", "1,1,1,1,1,1");
    plan.AddItemData("Other", "{B}", "0,1,0,0,0,0", "False", "", "", "0,0,0,0,0,0");
    return plan;
}

TEST(RestorePlan, ReadsCellsByColumnAndRow) {
    clsRestore plan = TwoRows();
    EXPECT_EQ(plan.Count(), 2);
    EXPECT_EQ(plan.GetItemValue(clsRestore::IDName, 1), "Main");
    EXPECT_EQ(plan.GetItemValue(clsRestore::ToRestoreDetail, 1), "1,1,1,1,1,1");
    EXPECT_EQ(plan.GetItemValue(clsRestore::IDList, 2), "{B}");
    EXPECT_EQ(plan.GetItemValue(clsRestore::Selected, 2), "False");
}

TEST(RestorePlan, OutOfRangeReadsAreEmpty) {
    clsRestore plan = TwoRows();
    EXPECT_EQ(plan.GetItemValue(clsRestore::IDName, 3), "");
    EXPECT_EQ(plan.GetItemValue(clsRestore::IDName, 0), "");
    EXPECT_EQ(plan.GetItemValue(7, 1), "");
    EXPECT_EQ(plan.GetItemValue(-1, 1), "");
}

TEST(RestorePlan, NegativeIndexWritesTheLastRow) {
    clsRestore plan = TwoRows();
    plan.SetItemValue(clsRestore::Selected, "True", -1);
    EXPECT_EQ(plan.GetItemValue(clsRestore::Selected, 2), "True");
    EXPECT_EQ(plan.GetItemValue(clsRestore::Selected, 1), "True");
    plan.SetItemValue(clsRestore::ToID, "{Y}", 1);
    EXPECT_EQ(plan.GetItemValue(clsRestore::ToID, 1), "{Y}");
}

TEST(RestorePlan, WritesOutsideTheTableChangeNothing) {
    clsRestore plan = TwoRows();
    plan.SetItemValue(clsRestore::IDName, "x", 3);
    plan.SetItemValue(7, "x", 1);
    plan.SetItemValue(-1, "x", 1);
    EXPECT_EQ(plan.Count(), 2);
    EXPECT_EQ(plan.GetItemValue(clsRestore::IDName, 1), "Main");
    clsRestore empty;
    empty.SetItemValue(clsRestore::IDName, "x", -1);
    EXPECT_EQ(empty.Count(), 0);
}

TEST(RestorePlan, ClearThenAddMakesRowOne) {
    clsRestore plan = TwoRows();
    plan.ClearData();
    EXPECT_EQ(plan.Count(), 0);
    EXPECT_EQ(plan.GetItemValue(clsRestore::IDName, 1), "");
    plan.AddItemData("New", "{C}", "1,0,0,0,0,0", "False", "", "", "0,0,0,0,0,0");
    EXPECT_EQ(plan.Count(), 1);
    EXPECT_EQ(plan.GetItemValue(clsRestore::IDName, 1), "New");
}

TEST(MapStoreRoot, Table) {
    const std::string s(1, path::kSep);
    struct Case {
        std::string root, toId, want;
    } cases[] = {
        {s + "id" + s + "{A}" + s + "OE", "{B}", s + "id" + s + "{B}" + s + "OE" + s},
        {s + "id" + s + "{A}" + s + "OE", "{A}", s + "id" + s + "{A}" + s + "OE" + s},
        {s + "{A}" + s + "x" + s + "{A}", "{B}", s + "{B}" + s + "x" + s + "{B}" + s},
        {s + "Mail", "{B}", s + "Mail" + s},
        {s + "Mail" + s, "{B}", s + "Mail" + s},
        {s + "a}b{c", "{B}", s + "a}b{c" + s},
        {"", "{B}", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapStoreRoot(c.root, c.toId), c.want) << c.root;
}

TEST(IsPlainComponent, Table) {
    EXPECT_TRUE(IsPlainComponent("{1234-ABCD}"));
    EXPECT_TRUE(IsPlainComponent("..x"));
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:", "/abs"})
        EXPECT_FALSE(IsPlainComponent(bad)) << bad;
}

TEST(PasswordPrompt, TrimsAndRefusesEmpty) {
    test::ScriptedPrompter p;
    p.ExpectPassword("   ");
    p.ExpectBox(Answer::OK);
    p.ExpectPassword(" secret ");
    EXPECT_EQ(AskArchivePassword(p), std::optional<std::string>("secret"));
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, "Please enter a password.  ");
    EXPECT_EQ(p.boxes[0].icon, Icon::Information);
    EXPECT_EQ(p.passwordPrompts.size(), 2u);
}

TEST(PasswordPrompt, CancelGivesNothing) {
    test::ScriptedPrompter p;
    p.ExpectPassword(std::nullopt);
    EXPECT_EQ(AskArchivePassword(p), std::nullopt);
    EXPECT_TRUE(p.boxes.empty());
}

} // namespace
} // namespace mailstow::restore
