-- Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

CREATE TABLE `a_owner` (
  `id` int NOT NULL AUTO_INCREMENT,
  `uuid` char(36) NOT NULL,
  `name` varchar(255) NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `a_owner_1_uniq` (`uuid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `b_item` (
  `id` int NOT NULL AUTO_INCREMENT,
  `owner_id` char(36) NULL,
  `parent_id` int NULL,
  `reviewer_id` int NULL,
  `size` bigint NOT NULL,
  `stored` datetime(6) NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE `c_setting` (
  `name` varchar(255) NOT NULL,
  `value` longtext NULL,
  `on` tinyint(1) NOT NULL,
  PRIMARY KEY (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

ALTER TABLE `b_item` ADD CONSTRAINT `b_item_owner_id_fk` FOREIGN KEY (`owner_id`) REFERENCES `a_owner` (`uuid`);
ALTER TABLE `b_item` ADD CONSTRAINT `b_item_parent_id_fk` FOREIGN KEY (`parent_id`) REFERENCES `b_item` (`id`);
ALTER TABLE `b_item` ADD CONSTRAINT `b_item_reviewer_id_fk` FOREIGN KEY (`reviewer_id`) REFERENCES `a_owner` (`id`);
