/*
 * Keeps the plan's cells, turning rows counted from 1 into vector positions counted from 0, and
 * meets requests out of range with an empty text or no change.
 */
#include "restore/clsRestore.h"

namespace mailstow::restore {

void clsRestore::AddItemData(const std::string& idName, const std::string& idList,
                             const std::string& idDetail, const std::string& selected,
                             const std::string& toId, const std::string& toIdName,
                             const std::string& toRestoreDetail) {
    // The order of the values must match the Column enum.
    rows_.push_back({idName, idList, idDetail, selected, toId, toIdName, toRestoreDetail});
}

std::string clsRestore::GetItemValue(int item, long index) const {
    if (item < 0 || item >= kColumnCount || index < 1 || index > Count())
        return {};
    return rows_[static_cast<size_t>(index - 1)][static_cast<size_t>(item)];
}

void clsRestore::SetItemValue(int item, const std::string& value, long index) {
    if (item < 0 || item >= kColumnCount || index > Count())
        return;
    if (index < 0)
        index = Count();
    // In an empty plan a negative index has become 0 and stops here.
    if (index < 1)
        return;
    rows_[static_cast<size_t>(index - 1)][static_cast<size_t>(item)] = value;
}

} // namespace mailstow::restore
