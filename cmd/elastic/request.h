#pragma once
// The search request sent once a name: an exact match of the name on the
// index's keyword field "name.raw", written as compact JSON.

#include <string>
#include <string_view>

namespace elastic {

// {"query":{"term":{"name.raw": NAME}}} as three nested records.
struct SearchRequest {
  struct Term {
    std::string name;  // "name.raw"
  };
  struct Query {
    Term term;  // "term"
  };
  Query query;  // "query"
};

// The request that asks for documents whose "name.raw" equals `name`.
SearchRequest TermQuery(std::string_view name);

// `text` as a JSON string literal with its quotes. A quotation mark and a
// backslash are escaped; control characters as \b \f \n \r \t or \u00XX;
// "<", ">", "&", U+2028 and U+2029 as \u escapes, so the text is safe to
// embed in HTML and JavaScript; each byte that is not valid UTF-8 as \ufffd.
std::string JsonQuote(std::string_view text);

// The request as JSON without white space, keys in declaration order.
std::string ToJson(const SearchRequest& request);

}  // namespace elastic
