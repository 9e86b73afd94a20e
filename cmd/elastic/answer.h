#pragma once
// The answer of the search service to one search request, as far as the
// command reads it. Every field starts at zero, empty or false, and stays
// so when the answer leaves it out or sends null.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace elastic {

// "_shards": how many shards took part in the search.
struct AipShards {
  std::int64_t Total = 0;                        // "total"
  std::int64_t Successful = 0;                   // "successful"
  std::int64_t Skipped = 0;                      // "skipped"
  std::int64_t Failed = 0;                       // "failed"
};

// "_source": the indexed document of one AIP.
struct AipSource {
  std::string UUID;                              // "uuid"
  std::string Name;                              // "name"
  std::string FilePath;                          // "filePath"
  double Size = 0;                               // "size"
  std::int64_t FileCount = 0;                    // "file_count"
  std::string Origin;                            // "origin"
  std::int64_t Created = 0;                      // "created"
  nlohmann::json Aicid;                          // "AICID"
  nlohmann::json IsPartOf;                       // "isPartOf"
  nlohmann::json CountAIPsinAIC;                 // "countAIPsinAIC"
  std::vector<nlohmann::json> Identifiers;       // "identifiers"
  std::vector<nlohmann::json> TransferMetadata;  // "transferMetadata"
  bool Encrypted = false;                        // "encrypted"
  std::vector<nlohmann::json> Accessionids;      // "accessionids"
  std::string Status;                            // "status"
  std::string Location;                          // "location"
};

// One entry of the hit list.
struct AipHit {
  std::string Index;                             // "_index"
  std::string Type;                              // "_type"
  std::string ID;                                // "_id"
  double Score = 0;                              // "_score"
  AipSource Source;                              // "_source"
};

// "hits": the hit total and the hit list.
struct AipHits {
  std::int64_t Total = 0;                        // "total"
  double MaxScore = 0;                           // "max_score"
  std::vector<AipHit> Hits;                      // "hits"
};

// The whole answer.
struct ElasticAipResponse {
  std::int64_t Took = 0;                         // "took"
  bool TimedOut = false;                         // "timed_out"
  AipShards Shards;                              // "_shards"
  AipHits Hits;                                  // "hits"
};

}  // namespace elastic
