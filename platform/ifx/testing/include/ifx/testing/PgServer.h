// A throw-away PostgreSQL server for tests: created with initdb in a
// temporary folder, reached through a Unix socket in that folder, started on
// first use and stopped and removed when the test program ends. A watchdog
// process stops and removes it also when the test program dies.
//
// As root the server runs as the "postgres" user (initdb refuses root).
// VX_PG_BINDIR names the folder of initdb and pg_ctl when they are not in
// the newest /usr/lib/postgresql/<version>/bin.
#pragma once

#include <sys/types.h>

#include <string>

namespace ifx::testing {

class PgServer {
  public:
    // The server of this process; on first use it is started and PGHOST,
    // PGPORT and PGUSER are set so that plain database names reach it.
    static PgServer& instance();

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& socket_dir() const { return dir_; }

    // Creates the database when it is missing; returns a connection string for it.
    std::string create_database(const std::string& name);
    std::string conninfo(const std::string& database) const;

    // Stops the server and removes its folder; waits for the watchdog.
    void stop();
    ~PgServer();

  private:
    PgServer();
    bool start();

    bool ok_ = false;
    std::string error_;
    std::string dir_;
    std::string bindir_;
    bool as_postgres_ = false;
    int watchdog_fd_ = -1;
    pid_t watchdog_ = -1;
};

}  // namespace ifx::testing
