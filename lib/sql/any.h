#pragma once
// Any: a value of any type together with the name it is reported under
// ("*models.LocationsLocation", "models.LocationsEventSlice"). Preload and the
// after-query loaders take related data this way and must tell the caller,
// by name, what they were handed when it does not fit.

#include <any>
#include <string>
#include <string_view>
#include <utility>

namespace sql {

// A plain value that owns what it holds; copied with it. Threads may read
// one Any at once when the value they reach through it is not changed.
class Any {
 public:
  // No value at all: reported as "<nil>".
  Any() = default;

  template <class T>
  Any(T value, std::string_view type_name) : value_(std::move(value)), type_name_(type_name) {}

  bool has_value() const { return value_.has_value(); }
  std::string_view TypeName() const { return value_.has_value() ? std::string_view(type_name_) : "<nil>"; }

  // The value when it is exactly a T, else nullptr.
  template <class T>
  const T* Get() const {
    return std::any_cast<T>(&value_);
  }

 private:
  std::any value_;
  std::string type_name_;
};

}  // namespace sql
