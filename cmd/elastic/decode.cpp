#include "cmd/elastic/decode.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cmd/elastic/utf8.h"

namespace elastic {
namespace {

using Json = nlohmann::json;

// The answer is decoded in one pass over the parser's events, each value
// going straight into the field it belongs to; the fields of a record are
// described by tables built below.

enum class Kind { kInt64, kFloat64, kString, kBool, kAny, kRecord, kList };

struct Field;

// The event handlers cast a target by `kind` alone, so the kind must match the C++ type behind the
// pointer: std::int64_t for kInt64, Json for kAny and so on. A list needs `element`, `append` and
// `clear` together, as they are called without a null check.
struct Type {
  Kind kind;
  std::string_view name;              // as error messages show it
  std::span<const Field> fields = {};  // of a record
  const Type* element = nullptr;      // of a list
  void* (*append)(void* list) = nullptr;  // adds a zero element, returns it
  void (*clear)(void* list) = nullptr;
};

// One key of a record. `locate` maps the record's address to the member's, and must be given the
// record type its table was made for.
struct Field {
  std::string_view key;
  const Type* type;
  void* (*locate)(void* record);
};

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Record = C;
  using Value = T;
};

// Member pointers of different types cannot share one table column, so each is made a template
// argument of a function with a common signature.
template <auto Member>
void* Locate(void* record) {
  using Record = typename MemberTraits<decltype(Member)>::Record;
  return &(static_cast<Record*>(record)->*Member);
}

// The returned address holds only until the vector grows again. That is enough, because a list
// gets its next element after the current one is complete.
template <class T>
void* Append(void* list) {
  return &static_cast<std::vector<T>*>(list)->emplace_back();
}

template <class T>
void Clear(void* list) {
  static_cast<std::vector<T>*>(list)->clear();
}

// The description of each C++ type a field can have.
template <class T>
constexpr const Type* TypeOf();

// The value type is taken from the member itself, so key and kind cannot disagree. TypeOf has no
// general definition: a member of an undescribed type stops the build, and a specialization must
// stand before the first table that uses it.
template <auto Member>
constexpr Field MakeField(std::string_view key) {
  return Field{key, TypeOf<typename MemberTraits<decltype(Member)>::Value>(), &Locate<Member>};
}

constexpr Type kInt64Type{Kind::kInt64, "int64"};
constexpr Type kFloat64Type{Kind::kFloat64, "float64"};
constexpr Type kStringType{Kind::kString, "string"};
constexpr Type kBoolType{Kind::kBool, "bool"};
constexpr Type kAnyType{Kind::kAny, "any"};
constexpr Type kAnyListType{Kind::kList, "list of any", {}, &kAnyType, &Append<Json>, &Clear<Json>};

template <>
constexpr const Type* TypeOf<std::int64_t>() { return &kInt64Type; }
template <>
constexpr const Type* TypeOf<double>() { return &kFloat64Type; }
template <>
constexpr const Type* TypeOf<std::string>() { return &kStringType; }
template <>
constexpr const Type* TypeOf<bool>() { return &kBoolType; }
template <>
constexpr const Type* TypeOf<Json>() { return &kAnyType; }
template <>
constexpr const Type* TypeOf<std::vector<Json>>() { return &kAnyListType; }

constexpr Field kSourceFields[] = {
    MakeField<&AipSource::UUID>("uuid"),
    MakeField<&AipSource::Name>("name"),
    MakeField<&AipSource::FilePath>("filePath"),
    MakeField<&AipSource::Size>("size"),
    MakeField<&AipSource::FileCount>("file_count"),
    MakeField<&AipSource::Origin>("origin"),
    MakeField<&AipSource::Created>("created"),
    MakeField<&AipSource::Aicid>("AICID"),
    MakeField<&AipSource::IsPartOf>("isPartOf"),
    MakeField<&AipSource::CountAIPsinAIC>("countAIPsinAIC"),
    MakeField<&AipSource::Identifiers>("identifiers"),
    MakeField<&AipSource::TransferMetadata>("transferMetadata"),
    MakeField<&AipSource::Encrypted>("encrypted"),
    MakeField<&AipSource::Accessionids>("accessionids"),
    MakeField<&AipSource::Status>("status"),
    MakeField<&AipSource::Location>("location"),
};
constexpr Type kSourceType{Kind::kRecord, "Source", kSourceFields};
template <>
constexpr const Type* TypeOf<AipSource>() { return &kSourceType; }

constexpr Field kHitFields[] = {
    MakeField<&AipHit::Index>("_index"),
    MakeField<&AipHit::Type>("_type"),
    MakeField<&AipHit::ID>("_id"),
    MakeField<&AipHit::Score>("_score"),
    MakeField<&AipHit::Source>("_source"),
};
constexpr Type kHitType{Kind::kRecord, "Hit", kHitFields};
constexpr Type kHitListType{Kind::kList, "list of Hit", {}, &kHitType, &Append<AipHit>, &Clear<AipHit>};
template <>
constexpr const Type* TypeOf<std::vector<AipHit>>() { return &kHitListType; }

constexpr Field kHitsFields[] = {
    MakeField<&AipHits::Total>("total"),
    MakeField<&AipHits::MaxScore>("max_score"),
    MakeField<&AipHits::Hits>("hits"),
};
constexpr Type kHitsType{Kind::kRecord, "Hits", kHitsFields};
template <>
constexpr const Type* TypeOf<AipHits>() { return &kHitsType; }

constexpr Field kShardsFields[] = {
    MakeField<&AipShards::Total>("total"),
    MakeField<&AipShards::Successful>("successful"),
    MakeField<&AipShards::Skipped>("skipped"),
    MakeField<&AipShards::Failed>("failed"),
};
constexpr Type kShardsType{Kind::kRecord, "Shards", kShardsFields};
template <>
constexpr const Type* TypeOf<AipShards>() { return &kShardsType; }

constexpr Field kResponseFields[] = {
    MakeField<&ElasticAipResponse::Took>("took"),
    MakeField<&ElasticAipResponse::TimedOut>("timed_out"),
    MakeField<&ElasticAipResponse::Shards>("_shards"),
    MakeField<&ElasticAipResponse::Hits>("hits"),
};
constexpr Type kResponseType{Kind::kRecord, "ElasticAipResponse", kResponseFields};

// Deeper nesting is refused rather than followed.
constexpr std::size_t kMaxDepth = 10000;

// True when `key` equals the ASCII `name` under Unicode simple case folding,
// by which the Kelvin sign folds to "k" and the long s to "s".
bool EqualFold(std::string_view key, std::string_view name) {
  // Only ASCII letters are lowered here; the two other characters that fold to ASCII are replaced
  // before the comparison.
  auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (const char n : name) {
    const Rune r = DecodeRune(key);
    // The key ran out before the name did, as with "too" against "took".
    if (r.length == 0) return false;
    char32_t c = r.value;
    if (c == 0x212A) c = 'k';
    if (c == 0x017F) c = 's';
    if (lower(c) != lower(static_cast<unsigned char>(n))) return false;
    key.remove_prefix(r.length);
  }
  // Anything left over makes the key longer than the name, so "tooks" does not match "took".
  return key.empty();
}

// The exact pass runs over the whole table first, so an exact spelling beats an earlier field that
// matches only by folding. The result points into the constant tables and is null for an unknown
// key.
const Field* FindField(const Type& record, std::string_view key) {
  for (const Field& f : record.fields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : record.fields) {
    if (EqualFold(key, f.key)) return &f;
  }
  return nullptr;
}

// The parser's message for a syntax fault, in this program's words.
std::string SyntaxMessage(const nlohmann::detail::exception& fault) {
  // The library's text begins with its own tag, "[json.exception...] ".
  std::string_view text = fault.what();
  if (const auto close = text.find("] "); !text.empty() && text[0] == '[' && close != text.npos) {
    text.remove_prefix(close + 2);
  }
  // Its "last read" part quotes raw bytes, which can end inside a
  // character; the message stays valid UTF-8.
  return "json: " + ToValidUtf8(text);
}

// Receives the parser's events and keeps none of them: it only learns the
// syntax fault of the text, if there is one.
class SyntaxCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool /*value*/) override { return true; }
  bool number_integer(number_integer_t /*value*/) override { return true; }
  bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
  bool string(string_t& /*value*/) override { return true; }
  bool binary(binary_t& /*value*/) override { return true; }
  bool start_object(std::size_t /*elements*/) override { return true; }
  bool key(string_t& /*key*/) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t /*elements*/) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& fault) override {
    error = SyntaxMessage(fault);
    return false;
  }

  std::optional<std::string> error;
};

// Receives the parser's events and writes each value into its field.
class Decoder final : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference, so the answer must outlive the decoder. Nothing is reset here: a field the
  // text does not mention keeps the value it came with.
  explicit Decoder(ElasticAipResponse& answer) : answer_(answer) {}

  // The outcome once the parser has finished.
  core::Status Result() const {
    if (syntax_error_) return core::Fail(*syntax_error_);
    if (type_error_) return core::Fail(*type_error_);
    return {};
  }

  // Null fits every kind. Numbers, strings, bools and records stay untouched, but Next has already
  // appended an element if the null stands in a list, so [null] yields one zero element.
  bool null() override {
    const Slot s = Next();
    if (s.type == nullptr) return true;
    if (s.type->kind == Kind::kList) s.type->clear(s.target);
    if (s.type->kind == Kind::kAny) *static_cast<Json*>(s.target) = nullptr;
    return true;
  }

  bool boolean(bool value) override {
    const Slot s = Next();
    if (s.type == nullptr) return true;
    switch (s.type->kind) {
      case Kind::kBool: *static_cast<bool*>(s.target) = value; break;
      case Kind::kAny: *static_cast<Json*>(s.target) = value; break;
      default: Misfit("bool", s);
    }
    return true;
  }

  // The parser sends negative integers here and the others to number_unsigned. No range check is
  // needed, since a negative number below the signed 64-bit range arrives as a float.
  bool number_integer(number_integer_t value) override {
    const Slot s = Next();
    if (s.type == nullptr) return true;
    switch (s.type->kind) {
      case Kind::kInt64: *static_cast<std::int64_t*>(s.target) = value; break;
      case Kind::kFloat64: *static_cast<double*>(s.target) = static_cast<double>(value); break;
      case Kind::kAny: *static_cast<Json*>(s.target) = value; break;
      default: Misfit("number", s);
    }
    return true;
  }

  bool number_unsigned(number_unsigned_t value) override {
    const Slot s = Next();
    if (s.type == nullptr) return true;
    switch (s.type->kind) {
      case Kind::kInt64:
        // 9223372036854775808 still fits the unsigned type but is one more than the largest
        // std::int64_t, so it is told as a misfit with its digits.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          Misfit("number " + std::to_string(value), s);
        } else {
          *static_cast<std::int64_t*>(s.target) = static_cast<std::int64_t>(value);
        }
        break;
      case Kind::kFloat64: *static_cast<double*>(s.target) = static_cast<double>(value); break;
      case Kind::kAny: *static_cast<Json*>(s.target) = value; break;
      default: Misfit("number", s);
    }
    return true;
  }

  // The parser itself refuses numbers beyond the range of a double.
  bool number_float(number_float_t value, const string_t& text) override {
    const Slot s = Next();
    if (s.type == nullptr) return true;
    switch (s.type->kind) {
      // Fractions, exponents and integers too long for 64 bits all end up here. Even 1.0 is
      // refused, and the message quotes the source text rather than the converted value.
      case Kind::kInt64: Misfit("number " + text, s); break;
      case Kind::kFloat64: *static_cast<double*>(s.target) = value; break;
      case Kind::kAny: *static_cast<Json*>(s.target) = value; break;
      default: Misfit("number", s);
    }
    return true;
  }

  bool string(string_t& value) override {
    const Slot s = Next();
    if (s.type == nullptr) return true;
    switch (s.type->kind) {
      // The parser hands over its own buffer and allows it to be moved from.
      case Kind::kString: *static_cast<std::string*>(s.target) = std::move(value); break;
      case Kind::kAny: *static_cast<Json*>(s.target) = std::move(value); break;
      default: Misfit("string", s);
    }
    return true;
  }

  // Binary values occur in the library's binary formats, not in JSON text, so no slot is taken.
  bool binary(binary_t& /*value*/) override { return true; }

  bool start_object(std::size_t /*elements*/) override {
    Slot s = Next();
    // The record is not cleared first: when its key comes twice, the second object adds to what
    // the first one set.
    if (s.type != nullptr && s.type->kind == Kind::kRecord) return Push(Mode::kRecord, std::move(s));
    if (s.type != nullptr && s.type->kind == Kind::kAny) {
      *static_cast<Json*>(s.target) = Json::object();
      return Push(Mode::kAnyObject, std::move(s));
    }
    if (s.type != nullptr) Misfit("object", s);
    // The frame is pushed even for a dropped object, so that end_object has one to pop and
    // everything inside is dropped too.
    return Push(Mode::kSkip, Slot{});
  }

  bool key(string_t& key) override {
    Frame& top = frames_.back();
    switch (top.mode) {
      case Mode::kRecord:
        if (const Field* f = FindField(*top.slot.type, key)) {
          // The path takes the table's spelling, so a misfit under "HITS" and "TOTAL" is told as
          // hits.total.
          top.pending = Slot{f->type, f->locate(top.slot.target), Join(top.slot.path, f->key)};
        } else {
          top.pending = Slot{};
        }
        break;
      case Mode::kAnyObject:
        // operator[] creates the entry or finds the earlier one of a duplicate key, which the next
        // value then overwrites. The path is not extended, because an "any" slot accepts every
        // value and is never named in a misfit.
        top.pending = Slot{&kAnyType, &(*static_cast<Json*>(top.slot.target))[key], top.slot.path};
        break;
      default: break;
    }
    return true;
  }

  bool end_object() override {
    frames_.pop_back();
    return true;
  }

  bool start_array(std::size_t /*elements*/) override {
    Slot s = Next();
    if (s.type != nullptr && s.type->kind == Kind::kList) {
      // Clearing makes a duplicate key replace the earlier list, and keeps the frame's count,
      // which starts at 0, equal to the vector's length.
      s.type->clear(s.target);
      return Push(Mode::kList, std::move(s));
    }
    if (s.type != nullptr && s.type->kind == Kind::kAny) {
      *static_cast<Json*>(s.target) = Json::array();
      return Push(Mode::kAnyArray, std::move(s));
    }
    if (s.type != nullptr) Misfit("array", s);
    return Push(Mode::kSkip, Slot{});
  }

  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& fault) override {
    syntax_error_ = SyntaxMessage(fault);
    return false;
  }

  bool HasSyntaxError() const { return syntax_error_.has_value(); }

 private:
  // Where the next value goes: a field, a list element or part of an "any"
  // value, with its path for messages. A null type drops the value.
  struct Slot {
    const Type* type = nullptr;
    void* target = nullptr;
    std::string path;
  };

  // kSkip marks an object or array whose whole content is dropped, because its key is unknown or
  // it did not fit its slot.
  enum class Mode { kRecord, kList, kAnyObject, kAnyArray, kSkip };

  // An open object or array.
  struct Frame {
    Mode mode;
    Slot slot;             // the record, list or "any" value being filled
    Slot pending = {};     // of an object: the slot named by the last key
    std::size_t size = 0;  // of a list: elements so far
  };

  // The root has an empty path, so its keys get no leading dot: "hits", then "hits.total".
  static std::string Join(std::string_view path, std::string_view key) {
    std::string out(path);
    if (!out.empty()) out += '.';
    out += key;
    return out;
  }

  // Has side effects: it uses up the pending key or appends a list element. Each value event must
  // therefore call it exactly once, even for a value that turns out not to fit.
  Slot Next() {
    if (frames_.empty()) return Slot{&kResponseType, &answer_, ""};
    Frame& top = frames_.back();
    switch (top.mode) {
      case Mode::kRecord:
      case Mode::kAnyObject: return std::exchange(top.pending, Slot{});
      case Mode::kList: {
        // For the second element of hits.hits `size` is 1, which gives "hits.hits[1]" and leaves 2
        // for the next one.
        std::string path = top.slot.path + "[" + std::to_string(top.size++) + "]";
        return Slot{top.slot.type->element, top.slot.type->append(top.slot.target), std::move(path)};
      }
      case Mode::kAnyArray: {
        Json& array = *static_cast<Json*>(top.slot.target);
        array.push_back(nullptr);
        return Slot{&kAnyType, &array.back(), top.slot.path};
      }
      case Mode::kSkip: break;
    }
    return Slot{};
  }

  bool Push(Mode mode, Slot slot) {
    // 10000 frames may be open at once; the next object or array is refused. Returning false makes
    // the parser stop, and the text counts as a syntax fault.
    if (frames_.size() >= kMaxDepth) {
      syntax_error_ = "json: values nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    frames_.push_back(Frame{mode, std::move(slot)});
    return true;
  }

  // Keeps the first misfit only. The slot must have a type, which the callers check beforehand.
  void Misfit(const std::string& what, const Slot& slot) {
    if (type_error_) return;
    type_error_ = "json: cannot decode " + what + " into " + (slot.path.empty() ? "the answer" : slot.path) +
                  " of type " + std::string(slot.type->name);
  }

  ElasticAipResponse& answer_;
  // The innermost open value is at the back. Inner frames point into the values of outer ones,
  // which do not change while an inner one is open.
  std::vector<Frame> frames_;
  std::optional<std::string> syntax_error_;
  std::optional<std::string> type_error_;
};

}  // namespace

core::Status DecodeAnswer(std::string_view body, ElasticAipResponse& answer) {
  std::string text = ToValidUtf8(body);
  Decoder decoder(answer);
  Json::sax_parse(text, &decoder);
  // The parser takes a NUL byte for the end of its input. One inside a
  // string or before the value is whole fails the parse as it should; once
  // the value is whole, whatever follows a NUL would pass unread, a syntax
  // fault that wins over a misfit as well. Such a NUL is named as the
  // parser names any other byte after the value: the text is read again
  // with a byte in its place that it refuses there, keeping nothing of it,
  // and that byte's name in the message is the NUL's.
  if (const auto nul = text.find('\0'); !decoder.HasSyntaxError() && nul != text.npos) {
    text[nul] = '\x01';
    SyntaxCheck check;
    Json::sax_parse(text, &check);
    if (check.error) {
      std::string message = std::move(*check.error);
      if (const auto shown = message.rfind("<U+0001>"); shown != message.npos) message.replace(shown, 8, "<U+0000>");
      return core::Fail(message);
    }
  }
  return decoder.Result();
}

}  // namespace elastic
