#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::devserver {

enum class ColumnType { kText, kUuid, kTimestamp, kBoolean, kInteger };

struct Column {
  std::string_view name;
  ColumnType type;
};

// One table of the table interface. Only names from this catalogue ever reach SQL text.
struct Table {
  std::string_view name;
  std::vector<Column> columns;  // in schema order, "user_id" and "id" first
};

// The schema variants a fault can switch on, each hiding columns of one table.
struct SchemaVariant {
  std::string_view name;
  std::string_view table;
  std::vector<std::string_view> hiddenColumns;
};

const std::vector<Table>& tables();
const Table* findTable(std::string_view name);
const std::vector<SchemaVariant>& schemaVariants();
const SchemaVariant* findVariant(std::string_view name);

// The columns of the table as a request sees them: the catalogue minus what the active variants
// hide.
std::vector<Column> visibleColumns(const Table& table, const std::set<std::string>& variants);
const Column* findColumn(const std::vector<Column>& columns, std::string_view name);

// "::timestamptz" and the like: the cast a bound text parameter needs for the column.
std::string_view sqlCast(ColumnType type);
// The identifier in double quotes. Only ever applied to catalogue names.
std::string quoted(std::string_view name);

}  // namespace lumora::devserver
