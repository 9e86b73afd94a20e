-- A small, realistic storage database for the demo, the benchmark and the
-- integration tests: one local-disk space with an AIP store, a replica store
-- and a pointer-file store, one pipeline, nine packages and three replicas,
-- and a few files, events and fixity checks. Load it after the generated DDL;
-- foreign-key checks stay on, so every reference here resolves.

INSERT INTO `locations_space`
  (`id`, `uuid`, `access_protocol`, `size`, `used`, `path`, `verified`, `last_verified`, `staging_path`)
VALUES
  (1, '4193d07f-2025-44b7-b9cc-1f42161e8da5', 'FS', NULL, 0, '/', 0, NULL, '/srv/tessel/staging');

INSERT INTO `locations_localfilesystem` (`id`, `space_id`) VALUES (1, '4193d07f-2025-44b7-b9cc-1f42161e8da5');

INSERT INTO `locations_location`
  (`id`, `uuid`, `purpose`, `relative_path`, `description`, `quota`, `used`, `enabled`, `space_id`)
VALUES
  (1, '18580010-aa09-4507-beaf-bbac7284e19e', 'AS', 'srv/tessel/aipstore', 'AIP store', NULL, 0, 1, '4193d07f-2025-44b7-b9cc-1f42161e8da5'),
  (2, 'ca29dcc3-9c4d-49e6-b1b0-eb8f0c450cfb', 'RP', 'srv/tessel/replicas', 'Replica store', NULL, 0, 1, '4193d07f-2025-44b7-b9cc-1f42161e8da5'),
  (3, '10cf3e78-e022-4535-b118-efe37506d040', 'SS', 'srv/tessel/pointers', 'Pointer files', NULL, 0, 1, '4193d07f-2025-44b7-b9cc-1f42161e8da5');

INSERT INTO `locations_pipeline`
  (`id`, `uuid`, `description`, `enabled`, `api_key`, `api_username`, `remote_name`)
VALUES
  (1, 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', 'Ingest pipeline (reading room)', 1, NULL, 'ingest', 'http://10.0.4.17');

INSERT INTO `locations_locationpipeline` (`id`, `location_id`, `pipeline_id`)
VALUES
  (1, '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353'),
  (2, 'ca29dcc3-9c4d-49e6-b1b0-eb8f0c450cfb', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353');

-- Originals first, so that each replica's reference to the package it
-- replicates resolves when the replica row arrives.
INSERT INTO `locations_package`
  (`id`, `uuid`, `current_path`, `pointer_file_path`, `size`, `package_type`, `status`,
   `current_location_id`, `origin_pipeline_id`, `pointer_file_location_id`, `misc_attributes`,
   `description`, `encryption_key_fingerprint`, `replicated_package_id`, `stored_date`,
   `checksum`, `checksum_algorithm`)
VALUES
  (1, '1388096b-289a-4e79-8cad-8497cf9fdc16', '/srv/tessel/aipstore/1388/096b/289a/4e79/8cad/8497/cf9f/dc16/field-notes-1998-1388096b-289a-4e79-8cad-8497cf9fdc16.7z', '/srv/tessel/pointers/1388/096b/289a/4e79/8cad/8497/cf9f/dc16/pointer.1388096b-289a-4e79-8cad-8497cf9fdc16.xml', 48211937, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, '2023-03-14 09:26:53.412000', NULL, NULL),
  (2, 'd61c9e2c-46d3-4f8d-9ddf-0785a961e420', '/srv/tessel/aipstore/d61c/9e2c/46d3/4f8d/9ddf/0785/a961/e420/oral-history-0042-d61c9e2c-46d3-4f8d-9ddf-0785a961e420.7z', '/srv/tessel/pointers/d61c/9e2c/46d3/4f8d/9ddf/0785/a961/e420/pointer.d61c9e2c-46d3-4f8d-9ddf-0785a961e420.xml', 1207741822, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, '2023-03-15 11:02:17.005000', NULL, NULL),
  (3, 'b602f94d-94da-40a5-8159-3ee45c5cc555', '/srv/tessel/aipstore/b602/f94d/94da/40a5/8159/3ee4/5c5c/c555/oral-history-0043-b602f94d-94da-40a5-8159-3ee45c5cc555.7z', '/srv/tessel/pointers/b602/f94d/94da/40a5/8159/3ee4/5c5c/c555/pointer.b602f94d-94da-40a5-8159-3ee45c5cc555.xml', 998120644, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, '2023-03-15 11:40:09.731000', NULL, NULL),
  (4, '61dca8ab-df77-45d4-a017-023680f327ac', '/srv/tessel/aipstore/61dc/a8ab/df77/45d4/a017/0236/80f3/27ac/board-minutes-2019-61dca8ab-df77-45d4-a017-023680f327ac.7z', '/srv/tessel/pointers/61dc/a8ab/df77/45d4/a017/0236/80f3/27ac/pointer.61dca8ab-df77-45d4-a017-023680f327ac.xml', 3312954, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, '2023-04-02 16:55:41.000000', NULL, NULL),
  (5, '5db25543-d07f-492d-87bc-3d3a7a8b8b3a', '/srv/tessel/aipstore/5db2/5543/d07f/492d/87bc/3d3a/7a8b/8b3a/harbour-survey-maps-5db25543-d07f-492d-87bc-3d3a7a8b8b3a', NULL, 7340032118, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', NULL, '{}', NULL, NULL, NULL, '2023-05-21 08:13:00.250000', NULL, NULL),
  (6, '86b389a6-73b6-49ca-a75a-9cbd20f6e7c3', '/srv/tessel/aipstore/86b3/89a6/73b6/49ca/a75a/9cbd/20f6/e7c3/photo-collection_a-86b389a6-73b6-49ca-a75a-9cbd20f6e7c3.tar.gz', '/srv/tessel/pointers/86b3/89a6/73b6/49ca/a75a/9cbd/20f6/e7c3/pointer.86b389a6-73b6-49ca-a75a-9cbd20f6e7c3.xml', 254110002, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, '2023-06-30 14:07:33.900000', NULL, NULL),
  (7, '75435465-271b-49c6-a495-fc933256aff3', '/srv/tessel/aipstore/7543/5465/271b/49c6/a495/fc93/3256/aff3/photo-collection_b-75435465-271b-49c6-a495-fc933256aff3.tar.gz', '/srv/tessel/pointers/7543/5465/271b/49c6/a495/fc93/3256/aff3/pointer.75435465-271b-49c6-a495-fc933256aff3.xml', 187004551, 'AIP', 'DEL_REQ', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, '2023-06-30 14:49:12.118000', NULL, NULL),
  (8, 'c5a1a63e-7e03-48e6-9a7a-55e2bc557b1f', '/srv/tessel/aipstore/c5a1/a63e/7e03/48e6/9a7a/55e2/bc55/7b1f/email-archive-2021-c5a1a63e-7e03-48e6-9a7a-55e2bc557b1f.7z', '/srv/tessel/pointers/c5a1/a63e/7e03/48e6/9a7a/55e2/bc55/7b1f/pointer.c5a1a63e-7e03-48e6-9a7a-55e2bc557b1f.xml', 5120334, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, '2024-01-09 10:30:00.000000', NULL, NULL),
  (9, 'cbc52d62-933a-48bf-8e9c-0d27acb1c7b4', '/srv/tessel/aipstore/cbc5/2d62/933a/48bf/8e9c/0d27/acb1/c7b4/web-crawl-2022-q4-cbc52d62-933a-48bf-8e9c-0d27acb1c7b4.7z', '/srv/tessel/pointers/cbc5/2d62/933a/48bf/8e9c/0d27/acb1/c7b4/pointer.cbc52d62-933a-48bf-8e9c-0d27acb1c7b4.xml', 61203999871, 'AIP', 'UPLOADED', '18580010-aa09-4507-beaf-bbac7284e19e', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, NULL, NULL, NULL, NULL),
  (10, '3982490d-2e52-4d91-b359-61ca61bc0c30', '/srv/tessel/replicas/3982/490d/2e52/4d91/b359/61ca/61bc/0c30/field-notes-1998-3982490d-2e52-4d91-b359-61ca61bc0c30.7z', '/srv/tessel/pointers/3982/490d/2e52/4d91/b359/61ca/61bc/0c30/pointer.3982490d-2e52-4d91-b359-61ca61bc0c30.xml', 48211937, 'AIP', 'UPLOADED', 'ca29dcc3-9c4d-49e6-b1b0-eb8f0c450cfb', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, '1388096b-289a-4e79-8cad-8497cf9fdc16', '2023-03-14 09:26:53.412000', NULL, NULL),
  (11, 'c85ed0f7-e23c-4d69-b97d-f921fed12caa', '/srv/tessel/replicas/c85e/d0f7/e23c/4d69/b97d/f921/fed1/2caa/oral-history-0042-c85ed0f7-e23c-4d69-b97d-f921fed12caa.7z', '/srv/tessel/pointers/c85e/d0f7/e23c/4d69/b97d/f921/fed1/2caa/pointer.c85ed0f7-e23c-4d69-b97d-f921fed12caa.xml', 1207741822, 'AIP', 'UPLOADED', 'ca29dcc3-9c4d-49e6-b1b0-eb8f0c450cfb', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', '10cf3e78-e022-4535-b118-efe37506d040', '{}', NULL, NULL, 'd61c9e2c-46d3-4f8d-9ddf-0785a961e420', '2023-03-15 11:02:17.005000', NULL, NULL),
  (12, '4eb7bd77-234e-422a-8036-ca5806dbab66', '/srv/tessel/replicas/4eb7/bd77/234e/422a/8036/ca58/06db/ab66/harbour-survey-maps-4eb7bd77-234e-422a-8036-ca5806dbab66', NULL, 7340032118, 'AIP', 'UPLOADED', 'ca29dcc3-9c4d-49e6-b1b0-eb8f0c450cfb', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', NULL, '{}', NULL, NULL, '5db25543-d07f-492d-87bc-3d3a7a8b8b3a', '2023-05-21 08:13:00.250000', NULL, NULL);

INSERT INTO `locations_file`
  (`id`, `uuid`, `name`, `source_id`, `checksum`, `stored`, `accessionid`, `origin`, `package_id`, `source_package`)
VALUES
  (1, 'ce9383e0-f95e-4ccd-852f-64bd193c6bc5', 'objects/notebook-01.tif', '', 'f1c9645dbc14efddc7d8a322685f26eb', 1, '1998-017', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', 1, ''),
  (2, '976e2ee6-2ee3-4705-aa29-224d5cec90af', 'objects/notebook-02.tif', '', '3b5d5c3712955042212316173ccf37be', 1, '1998-017', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', 1, ''),
  (3, '80b5edb1-b92a-40d6-a5c3-ca63849e0219', 'objects/interview-0042.wav', '', '9a0364b9e99bb480dd25e1f0284c8555', 1, 'OH-0042', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353', 2, '');

INSERT INTO `locations_event`
  (`id`, `event_type`, `event_reason`, `user_id`, `user_email`, `status`, `status_reason`, `status_time`,
   `store_data`, `admin_id_id`, `package_id`, `pipeline_id`)
VALUES
  (1, 'DELETE', 'Duplicate of photo-collection_a', 3, 'curator@example.org', 'SUBMIT', NULL,
   '2024-02-01 12:00:00.000000', NULL, NULL, '75435465-271b-49c6-a495-fc933256aff3', 'bd5dfc2d-3fb1-428a-93f1-3b8a95f32353');

INSERT INTO `locations_fixitylog` (`id`, `success`, `error_details`, `datetime_reported`, `package_id`)
VALUES
  (1, 1, NULL, '2024-03-01 02:00:05.000000', '1388096b-289a-4e79-8cad-8497cf9fdc16'),
  (2, 1, NULL, '2024-03-01 02:04:51.000000', 'd61c9e2c-46d3-4f8d-9ddf-0785a961e420'),
  (3, 0, 'Checksum mismatch in objects/map-07.tif', '2024-03-01 03:17:22.000000', '5db25543-d07f-492d-87bc-3d3a7a8b8b3a');
