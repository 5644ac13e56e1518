#pragma once

#include <array>
#include <string>
#include <vector>

namespace mailstow::restore {

// The restore plan: one row of texts per backed-up identity, rows counted from 1.
// Boolean cells hold "True" or "False".
class clsRestore {
  public:
    enum Column {
        IDName = 0,
        IDList = 1,
        IDDetail = 2,
        Selected = 3,
        ToID = 4,
        ToIDName = 5,
        ToRestoreDetail = 6,
    };
    static constexpr int kColumnCount = 7;

    long Count() const { return static_cast<long>(rows_.size()); }
    void ClearData() { rows_.clear(); }
    void AddItemData(const std::string& idName, const std::string& idList,
                     const std::string& idDetail, const std::string& selected,
                     const std::string& toId, const std::string& toIdName,
                     const std::string& toRestoreDetail);
    // "" for a row outside 1..Count or a column outside 0..6.
    std::string GetItemValue(int item, long index) const;
    // A negative index means the last row; rows beyond Count and unknown columns are
    // left alone.
    void SetItemValue(int item, const std::string& value, long index);

  private:
    std::vector<std::array<std::string, kColumnCount>> rows_;
};

} // namespace mailstow::restore
