#include "lib/mysql/client_error.h"

#include <gtest/gtest.h>

namespace mysql {
namespace {

// Which error numbers are the connector's own and which the server's
// answer, over every range either draws from.
TEST(ClientError, ANumberIsTheConnectorsOwnOrTheServersAnswer) {
  enum class Whose { kNone, kConnector, kServer };
  const struct {
    unsigned number;
    Whose whose;
  } cases[] = {
      {0, Whose::kNone},
      // The server's global errors, and its own below 2000.
      {1, Whose::kServer},
      {999, Whose::kServer},
      {1045, Whose::kServer},  // access denied
      {1053, Whose::kServer},  // shutdown in progress
      {1317, Whose::kServer},  // a statement killed
      {1969, Whose::kServer},  // MariaDB's max_statement_time
      {1999, Whose::kServer},
      // The connector's own.
      {2000, Whose::kConnector},
      {2006, Whose::kConnector},  // server gone away
      {2013, Whose::kConnector},  // lost connection
      {2014, Whose::kConnector},  // commands out of sync
      {2026, Whose::kConnector},  // TLS error
      {2055, Whose::kConnector},
      {2999, Whose::kConnector},
      // MySQL's further errors, and MariaDB's 4000s.
      {3000, Whose::kServer},
      {3024, Whose::kServer},  // MySQL's max_execution_time
      {4025, Whose::kServer},  // MariaDB's failed CHECK constraint
      {4031, Whose::kServer},  // MySQL: a session ended while idle
      {4999, Whose::kServer},
      // MariaDB Connector/C's own.
      {5000, Whose::kConnector},
      {5013, Whose::kConnector},
      {5999, Whose::kConnector},
      {6000, Whose::kServer},
      {50000, Whose::kServer},
      {65535, Whose::kServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(IsConnectorError(c.number), c.whose == Whose::kConnector);
    EXPECT_EQ(IsServerError(c.number), c.whose == Whose::kServer);
  }
}

}  // namespace
}  // namespace mysql
