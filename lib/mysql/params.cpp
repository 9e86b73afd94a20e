/*
 * Turns statement arguments into the array of bindings the connector reads. Each argument gets a
 * slot and a binding at the same index: scalars are written to the slot and the binding points
 * there, while strings and bytes are pointed at in place with only their length in the slot.
 */
#include "lib/mysql/params.h"

#include "lib/mysql/mysql_time.h"

namespace mysql {
namespace {

// Merges the call operators of several lambdas into one object, so that std::visit picks the
// lambda by the type the value holds.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

// Both vectors get their full size before an address is taken; growing slots_ later would leave
// the bindings dangling.
BoundParams::BoundParams(std::span<const values::Value> args) : slots_(args.size()), binds_(args.size()) {
  for (size_t i = 0; i < args.size(); ++i) {
    Slot& s = slots_[i];
    MYSQL_BIND& b = binds_[i];
    b = MYSQL_BIND{};
    auto integer = [&](int64_t v, enum_field_types type, bool is_unsigned) {
      // The largest uint64_t is stored here as -1; the bits are unchanged, and the unsigned flag
      // makes them read as the original value.
      s.integer = v;
      b.buffer_type = type;
      b.buffer = &s.integer;
      b.is_unsigned = is_unsigned;
    };
    auto text = [&](const std::string& data, enum_field_types type) {
      s.length = data.size();
      b.buffer_type = type;
      // The cast only fits the connector's non-const buffer field; parameter data is read, not
      // written.
      b.buffer = const_cast<char*>(data.data());
      b.buffer_length = data.size();
      b.length = &s.length;
    };
    // Every integer goes out as 64 bits; unsigned kinds carry the unsigned
    // flag, so a value above the signed range is never taken as negative.
    std::visit(Overload{
                   [&](std::monostate) { b.buffer_type = MYSQL_TYPE_NULL; },
                   [&](bool v) {
                     s.tiny = v ? 1 : 0;
                     b.buffer_type = MYSQL_TYPE_TINY;
                     b.buffer = &s.tiny;
                   },
                   [&](int32_t v) { integer(v, MYSQL_TYPE_LONGLONG, false); },
                   [&](int64_t v) { integer(v, MYSQL_TYPE_LONGLONG, false); },
                   [&](uint16_t v) { integer(v, MYSQL_TYPE_LONGLONG, true); },
                   [&](uint32_t v) { integer(v, MYSQL_TYPE_LONGLONG, true); },
                   [&](uint64_t v) { integer(static_cast<int64_t>(v), MYSQL_TYPE_LONGLONG, true); },
                   [&](double v) {
                     s.real = v;
                     b.buffer_type = MYSQL_TYPE_DOUBLE;
                     b.buffer = &s.real;
                   },
                   [&](const std::string& v) { text(v, MYSQL_TYPE_STRING); },
                   [&](values::Time v) {
                     s.time = ToMysqlTime(v);
                     b.buffer_type = MYSQL_TYPE_DATETIME;
                     b.buffer = &s.time;
                   },
                   [&](const values::Bytes& v) { text(v.data, MYSQL_TYPE_BLOB); },
               },
               args[i]);
  }
}

}  // namespace mysql
