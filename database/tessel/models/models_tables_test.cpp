// Preload beyond the package tables, without a database: the messages of
// location replicators, location-pipelines, pipelines, spaces and protocol
// records, names shown in messages with their escapes, and what a
// successful Preload leaves on both ends.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/tessel/models/package.h"

namespace models {
namespace {

using sql::Any;
using sql::AnyOf;

TEST(PreloadMessages, EveryTableNamesItselfTheValueAndTheRelationship) {
  LocationsLocationReplicator rep;
  LocationsLocationpipeline link;
  LocationsPipeline pipe;
  LocationsSpace space;
  LocationsNF nfs;
  LocationsS3 s3;
  LocationsLocation loc;
  struct Case {
    std::function<core::Status(std::string_view, const Any&)> preload;
    std::string name;
    Any value;
    std::string error;
  };
  auto of = [](auto* record) {
    return [record](std::string_view n, const Any& v) { return record->Preload(n, v); };
  };
  const Case cases[] = {
      {of(&rep), "FromLocationLocationsLocation", AnyOf<locationsLocationTable>(LocationsLocationSlice{&loc}),
       "locationsLocationReplicator cannot load models.LocationsLocationSlice as \"FromLocationLocationsLocation\""},
      {of(&rep), "ToLocationLocationsLocation", AnyOf<locationsLocationReplicatorTable>(&rep),
       "locationsLocationReplicator cannot load *models.LocationsLocationReplicator as \"ToLocationLocationsLocation\""},
      {of(&rep), "FromLocationID", Any(), "locationsLocationReplicator has no relationship \"FromLocationID\""},
      {of(&link), "PipelineLocationsPipeline", AnyOf<locationsLocationTable>(&loc),
       "locationsLocationpipeline cannot load *models.LocationsLocation as \"PipelineLocationsPipeline\""},
      {of(&link), "LocationLocationsLocation", Any(),
       "locationsLocationpipeline cannot load <nil> as \"LocationLocationsLocation\""},
      {of(&pipe), "PipelineLocationsLocationpipelines", AnyOf<locationsLocationpipelineTable>(&link),
       "locationsPipeline cannot load *models.LocationsLocationpipeline as \"PipelineLocationsLocationpipelines\""},
      {of(&pipe), "OriginPipelineLocationsPackages", AnyOf<locationsEventTable>(LocationsEventSlice{}),
       "locationsPipeline cannot load models.LocationsEventSlice as \"OriginPipelineLocationsPackages\""},
      {of(&pipe), "pipelineLocationsEvents", Any(), "locationsPipeline has no relationship \"pipelineLocationsEvents\""},
      {of(&space), "SpaceLocationsNF", AnyOf<locationsS3Table>(&s3),
       "locationsSpace cannot load *models.LocationsS3 as \"SpaceLocationsNF\""},
      {of(&space), "SpaceLocationsNFS", AnyOf<locationsNFTable>(&nfs),
       "locationsSpace has no relationship \"SpaceLocationsNFS\""},
      {of(&nfs), "SpaceLocationsSpace", Any(7, "int"), "locationsNF cannot load int as \"SpaceLocationsSpace\""},
      {of(&s3), "SpaceLocationsSpace", AnyOf<locationsSpaceTable>(LocationsSpaceSlice{&space}),
       "locationsS3 cannot load models.LocationsSpaceSlice as \"SpaceLocationsSpace\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = c.preload(c.name, c.value);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.error);
  }
  // Nothing was stored by the failures, on either end.
  EXPECT_EQ(rep.R.FromLocationLocationsLocation, nullptr);
  EXPECT_EQ(link.R.PipelineLocationsPipeline, nullptr);
  EXPECT_TRUE(pipe.R.PipelineLocationsLocationpipelines.empty());
  EXPECT_EQ(space.R.SpaceLocationsNF, nullptr);
  EXPECT_EQ(s3.R.SpaceLocationsSpace, nullptr);
  EXPECT_TRUE(loc.R.FromLocationLocationsLocationReplicators.empty());
  EXPECT_EQ(nfs.R.SpaceLocationsSpace, nullptr);
}

// A name that is no relationship comes back quoted: printable characters,
// ASCII or not, as they are; quotes and backslashes escaped; controls,
// invisible characters and bytes that are not UTF-8 as escapes.
TEST(PreloadMessages, NamesAreQuotedWithEscapes) {
  LocationsLocationpipeline link;
  const struct {
    std::string name;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"Pipeline\tLocations\n", "\"Pipeline\\tLocations\\n\""},
      {std::string("a\0b\x1b\x7f", 5), "\"a\\x00b\\x1b\\x7f\""},
      {"Lieu\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA6", "\"Lieu\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA6\""},  // é € 📦
      {"\xC2\xA0nbsp\xE2\x80\x8Bzw\xE2\x80\xA8ls\xEF\xBB\xBF", "\"\\u00a0nbsp\\u200bzw\\u2028ls\\ufeff\""},
      {"\xFFPipeline\xC3", "\"\\xffPipeline\\xc3\""},                // a stray byte, a truncated sequence
      {"\xC0\xAF\xED\xA0\x80", "\"\\xc0\\xaf\\xed\\xa0\\x80\""},      // an overlong form, a surrogate
      {"say \"x\" \\ y", "\"say \\\"x\\\" \\\\ y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    auto st = link.Preload(c.name, Any());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "locationsLocationpipeline has no relationship " + c.quoted);
  }
}

TEST(PreloadMessages, SuccessStoresAndSetsTheInverseOnEveryKindOfTable) {
  // To-one with a to-one inverse: the space's NFS field follows the last one preloaded.
  LocationsSpace space;
  LocationsNF a, b;
  ASSERT_TRUE(a.Preload("SpaceLocationsSpace", AnyOf<locationsSpaceTable>(&space)));
  ASSERT_TRUE(b.Preload("SpaceLocationsSpace", AnyOf<locationsSpaceTable>(&space)));
  EXPECT_EQ(space.R.SpaceLocationsNF, &b);
  EXPECT_EQ(a.R.SpaceLocationsSpace, &space);
  ASSERT_TRUE(space.Preload("SpaceLocationsNF", AnyOf<locationsNFTable>(&a)));
  EXPECT_EQ(space.R.SpaceLocationsNF, &a);
  EXPECT_EQ(a.R.SpaceLocationsSpace, &space);

  // To-one with a to-many inverse: the pipeline's list becomes this link alone.
  LocationsPipeline pipe;
  LocationsLocationpipeline l1, l2;
  pipe.R.PipelineLocationsLocationpipelines = {&l2, &l2};
  ASSERT_TRUE(l1.Preload("PipelineLocationsPipeline", AnyOf<locationsPipelineTable>(&pipe)));
  EXPECT_EQ(pipe.R.PipelineLocationsLocationpipelines, (LocationsLocationpipelineSlice{&l1}));

  // To-many: stored with its null entries; each record gets the inverse.
  LocationsLocationpipelineSlice links{&l2, nullptr, &l1};
  ASSERT_TRUE(pipe.Preload("PipelineLocationsLocationpipelines", AnyOf<locationsLocationpipelineTable>(links)));
  EXPECT_EQ(pipe.R.PipelineLocationsLocationpipelines, links);
  EXPECT_EQ(l2.R.PipelineLocationsPipeline, &pipe);

  LocationsLocation loc;
  LocationsLocationReplicator rep;
  ASSERT_TRUE(rep.Preload("ToLocationLocationsLocation", AnyOf<locationsLocationTable>(&loc)));
  EXPECT_EQ(loc.R.ToLocationLocationsLocationReplicators, (LocationsLocationReplicatorSlice{&rep}));
  EXPECT_TRUE(loc.R.FromLocationLocationsLocationReplicators.empty());
}

}  // namespace
}  // namespace models
