#pragma once
// vestrel-server --migrate-to-postgresql: copies a SQLite host's data
// directory (`data_dir`) and the file's accounts into the configured
// PostgreSQL database. 0 on success, with what was copied in `report`.
#include "server/Config.h"

#include <string>

int MigrateToPostgresql(const ServerConfig& cfg, std::string& report);
