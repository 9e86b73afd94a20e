/*
 * Creates the no-rows error on first use; later calls share it.
 */
#include "lib/core/error.h"
#include "lib/sql/executor.h"

namespace sql {

const core::Error& ErrNoRows() {
  static const core::Error err = core::Error::New("sql: no rows in result set");
  return err;
}

}  // namespace sql
