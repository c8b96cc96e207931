#pragma once

#include <QString>

#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// An item of the group, role and company pickers: shown by name, handed back whole.
struct BaseModel {
  QString id;
  QString name;

  // "id" in text form; "name", empty when absent.
  static BaseModel fromMap(const DbRow& row);

  friend bool operator==(const BaseModel&, const BaseModel&) = default;
};

}  // namespace ktr
