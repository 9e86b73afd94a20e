#pragma once
// Statement arguments as the connector's parameter bindings.

#include <mysql.h>

#include <span>
#include <vector>

#include "lib/values/values.h"

namespace mysql {

// The bindings of one execution. Points into `args` (strings and bytes are
// not copied), so `args` must outlive it; not copyable, because the bindings
// point into its own storage.
class BoundParams {
 public:
  explicit BoundParams(std::span<const values::Value> args);
  BoundParams(const BoundParams&) = delete;
  BoundParams& operator=(const BoundParams&) = delete;

  // The bindings, one an argument in order; null when there are none.
  MYSQL_BIND* binds() { return binds_.empty() ? nullptr : binds_.data(); }

 private:
  // Room for a scalar argument's wire form.
  struct Slot {
    signed char tiny = 0;
    int64_t integer = 0;
    double real = 0;
    MYSQL_TIME time{};
    unsigned long length = 0;
  };
  std::vector<Slot> slots_;
  std::vector<MYSQL_BIND> binds_;
};

}  // namespace mysql
