#pragma once
// Keeping the database password out of the process list.

namespace korrin {

// Overwrites, in place, every byte of the password inside the NUL-terminated
// connection string `dsn` with 'x', leaving its length and every other byte
// as they were. Meant for the argument memory the process was started with,
// which is what the process list shows. Does nothing for a null pointer or a
// connection string without a password.
void HidePassword(char* dsn);

}  // namespace korrin
