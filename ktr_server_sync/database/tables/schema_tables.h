#pragma once

#include <vector>

namespace ktr::schema {

struct Column {
  const char* name;
  // May hold kBoardKeyPlaceholder, which stands for the deployment's default board key.
  const char* definition;
};

struct TableColumns {
  const char* table;
  std::vector<Column> columns;
};

inline constexpr const char* kBoardKeyPlaceholder = "$BOARD_KEY";

const std::vector<TableColumns>& tableColumns();

}  // namespace ktr::schema
