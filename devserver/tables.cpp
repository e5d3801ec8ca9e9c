#include "tables.h"

#include <algorithm>

namespace lumora::devserver {

namespace {

using enum ColumnType;

std::vector<Table> makeTables() {
  return {
      {"devices",
       {{"user_id", kUuid},
        {"id", kText},
        {"name", kText},
        {"platform", kText},
        {"created_at", kTimestamp},
        {"last_seen_at", kTimestamp},
        {"revoked_at", kTimestamp},
        {"last_active_at", kTimestamp},
        {"active_since", kTimestamp},
        {"goal_id", kText},
        {"goal_since", kTimestamp},
        {"watching", kBoolean}}},
      {"activity",
       {{"user_id", kUuid},
        {"id", kText},
        {"device_id", kText},
        {"started_at", kTimestamp},
        {"ended_at", kTimestamp},
        {"app", kText},
        {"site", kText},
        {"page", kText},
        {"title", kText},
        {"channel", kText},
        {"goal_id", kText},
        {"created_at", kTimestamp},
        {"updated_at", kTimestamp},
        {"deleted_at", kTimestamp}}},
      {"activity_rules",
       {{"user_id", kUuid},
        {"id", kText},
        {"goal_id", kText},
        {"kind", kText},
        {"pattern", kText},
        {"created_at", kTimestamp},
        {"updated_at", kTimestamp},
        {"deleted_at", kTimestamp}}},
      {"goals",
       {{"user_id", kUuid},
        {"id", kText},
        {"name", kText},
        {"color", kText},
        {"kind", kText},
        {"sort_order", kInteger},
        {"description", kText},
        {"smart_timer", kBoolean},
        {"created_at", kTimestamp},
        {"updated_at", kTimestamp},
        {"archived_at", kTimestamp},
        {"deleted_at", kTimestamp}}},
      {"account_settings",
       {{"user_id", kUuid},
        {"id", kText},
        {"recognize", kBoolean},
        {"day_start_hour", kInteger},
        {"updated_at", kTimestamp}}},
      {"sessions",
       {{"user_id", kUuid},
        {"id", kText},
        {"goal_id", kText},
        {"started_at", kTimestamp},
        {"ended_at", kTimestamp},
        {"source", kText},
        {"created_at", kTimestamp},
        {"updated_at", kTimestamp},
        {"deleted_at", kTimestamp}}},
  };
}

}  // namespace

const std::vector<Table>& tables() {
  static const std::vector<Table> all = makeTables();
  return all;
}

const Table* findTable(std::string_view name) {
  for (const Table& table : tables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

const std::vector<SchemaVariant>& schemaVariants() {
  static const std::vector<SchemaVariant> all = {
      {"activity without channel", "activity", {"channel"}},
      {"goals without description", "goals", {"description"}},
      {"devices without status columns",
       "devices",
       {"last_active_at", "active_since", "goal_id", "goal_since", "watching"}},
  };
  return all;
}

const SchemaVariant* findVariant(std::string_view name) {
  for (const SchemaVariant& variant : schemaVariants()) {
    if (variant.name == name) return &variant;
  }
  return nullptr;
}

std::vector<Column> visibleColumns(const Table& table, const std::set<std::string>& variants) {
  std::vector<Column> columns;
  for (const Column& column : table.columns) {
    bool hidden = false;
    for (const std::string& name : variants) {
      const SchemaVariant* variant = findVariant(name);
      if (variant && variant->table == table.name &&
          std::ranges::find(variant->hiddenColumns, column.name) != variant->hiddenColumns.end()) {
        hidden = true;
      }
    }
    if (!hidden) columns.push_back(column);
  }
  return columns;
}

const Column* findColumn(const std::vector<Column>& columns, std::string_view name) {
  for (const Column& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

std::string_view sqlCast(ColumnType type) {
  switch (type) {
    case kText:
      return "::text";
    case kUuid:
      return "::uuid";
    case kTimestamp:
      return "::timestamptz";
    case kBoolean:
      return "::boolean";
    case kInteger:
      return "::integer";
  }
  return "::text";
}

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace lumora::devserver
