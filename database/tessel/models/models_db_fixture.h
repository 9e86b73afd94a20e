#pragma once
// The archive the data-model tests against a real MariaDB share: the seed
// rows and the fixture that loads them once a test suite. Each test file of
// the suite includes this; the fixture lives outside an anonymous namespace
// so every file's tests belong to the one fixture class.

#include <cstdint>
#include <vector>

#include "database/tessel/models/db_test_fixture.h"
#include "database/tessel/models/package.h"

namespace models {

// One small archive, after kPlaces: a second location, a user, five
// packages (a replica, a self-replica, one whose location key differs from
// the location's uuid in letter case only), events, files, a fixity log,
// links between packages and download tasks.
inline constexpr char kSeed[] = R"sql(
INSERT INTO locations_location (id, uuid, purpose, relative_path, description, quota, used, enabled, space_id)
  VALUES (2, 'l-2', 'AS', 'more', 'second', 0, 0, 1, 's-1');
INSERT INTO auth_user (id, password, last_login, is_superuser, username, first_name, last_name, email, is_staff,
  is_active, date_joined) VALUES (1, 'x', NULL, 1, 'admin', '', '', '', 1, 1, '2024-01-01 00:00:00');
INSERT INTO locations_package (id, uuid, current_path, pointer_file_path, size, package_type, status,
  current_location_id, origin_pipeline_id, pointer_file_location_id, misc_attributes, description,
  encryption_key_fingerprint, replicated_package_id, stored_date, checksum, checksum_algorithm) VALUES
  (1, 'pk-1', '/aips/one.7z', NULL, 10, 'AIP', 'UPLOADED', 'l-1', 'p-1', 'l-2', NULL, NULL, NULL, NULL,
   '2024-05-01 10:20:30.500000', NULL, NULL),
  (2, 'pk-2', '/aips/two.7z', NULL, 20, 'AIP', 'UPLOADED', 'l-1', NULL, NULL, NULL, NULL, NULL, 'pk-1', NULL,
   NULL, NULL),
  (4, 'pk-4', '/aips/four.7z', NULL, 40, 'AIP', 'UPLOADED', 'L-1', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL);
SET FOREIGN_KEY_CHECKS = 0;
INSERT INTO locations_package (id, uuid, current_path, pointer_file_path, size, package_type, status,
  current_location_id, origin_pipeline_id, pointer_file_location_id, misc_attributes, description,
  encryption_key_fingerprint, replicated_package_id, stored_date, checksum, checksum_algorithm) VALUES
  (3, 'pk-3', '/aips/three.7z', NULL, 30, 'AIP', 'UPLOADED', 'l-2', NULL, NULL, NULL, NULL, NULL, 'pk-3', NULL,
   NULL, NULL);
INSERT INTO locations_packagedownloadtask (id, uuid, downloads_attempted, downloads_completed,
  download_completion_time, package_id) VALUES (3, 't-3', 0, 0, NULL, 'no-such-package');
SET FOREIGN_KEY_CHECKS = 1;
INSERT INTO locations_space (id, uuid, access_protocol, size, used, path, verified, last_verified, staging_path)
  VALUES (2, 's-2', 'S3', 100, 0, '/', 0, NULL, '/staging');
INSERT INTO locations_s3 (id, endpoint_url, access_key_id, secret_access_key, region, space_id, bucket)
  VALUES (1, 'http://s3.example', 'k', 's', 'r', 's-2', 'b');
INSERT INTO tastypie_apikey (id, `key`, created, user_id) VALUES (1, 'apikey', '2024-01-01 00:00:00', 1);
INSERT INTO locations_event (id, event_type, event_reason, user_id, user_email, status, status_reason, status_time,
  store_data, admin_id_id, package_id, pipeline_id) VALUES
  (1, 'DELETE', 'r1', 4000000000, 'a@example.org', 'SUBMIT', NULL, '2024-01-02 00:00:00', NULL, 1, 'pk-1', 'p-1'),
  (2, 'DELETE', 'r2', 1, 'b@example.org', 'SUBMIT', 'why', '2024-01-03 00:00:00', NULL, NULL, 'pk-1', 'p-1');
INSERT INTO locations_file (id, uuid, name, source_id, checksum, stored, accessionid, origin, package_id,
  source_package) VALUES
  (1, 'f-1', 'a.txt', '', '', 1, '', '', 1, ''),
  (2, 'f-2', 'b.txt', '', '', 0, '', '', NULL, '');
INSERT INTO locations_fixitylog (id, success, error_details, datetime_reported, package_id) VALUES
  (1, NULL, NULL, '2024-01-04 00:00:00', 'pk-1'),
  (2, 0, 'bad', '2024-01-05 00:00:00', 'pk-1');
INSERT INTO locations_package_related_packages (id, from_package_id, to_package_id) VALUES (1, 1, 2), (2, 3, 3), (3, 1, 3);
INSERT INTO locations_packagedownloadtask (id, uuid, downloads_attempted, downloads_completed,
  download_completion_time, package_id) VALUES
  (1, 't-1', 2, 1, NULL, 'pk-1'),
  (2, 't-2', 0, 0, '2024-01-06 00:00:00', 'pk-2');
INSERT INTO locations_packagedownloadtaskfile (id, uuid, filename, url, completed, failed, task_id) VALUES
  (1, 'tf-1', 'a', 'http://x/a', 1, 0, 't-1'),
  (2, 'tf-2', 'b', 'http://x/b', 0, 1, 't-1');
)sql";

class ModelsDb : public test_fixture::DbTest {
 protected:
  static void SetUpTestSuite() { Open({test_fixture::kPlaces, kSeed}); }
  static void TearDownTestSuite() { Close(); }

  // The package with this id, read anew.
  LocationsPackage* Package(int32_t id) {
    auto p = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.ID.EQ(id)}).One(ctx_, *pool_);
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : nullptr;
  }
  LocationsPackageSlice Packages(std::vector<int32_t> ids) {
    LocationsPackageSlice out;
    for (int32_t id : ids) out.push_back(id == 0 ? nullptr : Package(id));
    return out;
  }
};

}  // namespace models
