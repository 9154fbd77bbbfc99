// The command channel to the database auxiliary process.
//
// Two named pipes under the runtime data folder carry one command line from
// the server ("<database>:<statement>") and one answer line back ("OK",
// "OK:<text>", or "<word>:<error text>"); empty answer lines are skipped.
// The pipes are made by the installer: only existing FIFOs owned by this
// process's user with no group or other permissions are used, never followed
// through a symbolic link. A channel that cannot be opened, whose peer closes
// a pipe, or whose peer does not answer within the time-out is failed for the
// rest of the run: every later command fails at once, and connection_status
// is false. The server never waits longer than the time-out for the peer
// (VX_DB_CHANNEL_TIMEOUT, in seconds, fractions allowed; 30 by default).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The transport of the channel.
class ClientIPC {
  public:
    // Writes one line (a newline is added); false when it could not be written.
    virtual bool send_command(const std::string& line) = 0;
    // Reads one answer line (without its newline); false on end of file, a
    // failure or the time-out.
    virtual bool receive_response(std::string& line) = 0;
    // True while both pipes are usable.
    virtual bool connection_status() = 0;
    virtual ~ClientIPC() {}
};

class PipeClientIPC : public ClientIPC {
  public:
    // The pipes DBCMDPIPE and DBRESPIPE of $VX_RUNTIME/data (else
    // /var/opt/CRVNconn/vx/data), time-out from VX_DB_CHANNEL_TIMEOUT.
    PipeClientIPC();
    // Given pipes and time-out (milliseconds, > 0).
    PipeClientIPC(const std::string& command_pipe, const std::string& response_pipe,
                  int timeout_ms);
    ~PipeClientIPC() override;
    PipeClientIPC(const PipeClientIPC&) = delete;
    PipeClientIPC& operator=(const PipeClientIPC&) = delete;

    bool send_command(const std::string& line) override;
    bool receive_response(std::string& line) override;
    bool connection_status() override;

    // Why the channel failed (empty while it works).
    const std::string& failure() const { return failure_; }
    const std::string& command_pipe() const { return cmd_path_; }
    const std::string& response_pipe() const { return res_path_; }

    // At most this much of an answer line is kept; the rest of a longer line
    // is read and dropped.
    static constexpr size_t kMaxKept = 64 * 1024;

  private:
    void open_pipes();
    void fail(const std::string& why);

    std::string cmd_path_, res_path_;
    int timeout_ms_;
    int cmd_fd_ = -1;
    int res_fd_ = -1;
    std::string failure_;
    std::string pending_;  // bytes read after the last answer line
    // The end of the wait for the answer to the last command sent.
    std::chrono::steady_clock::time_point deadline_{};
};

class DatabaseClient {
  public:
    // The transport is not owned. The first client becomes the default connection.
    explicit DatabaseClient(ClientIPC* ipc);
    virtual ~DatabaseClient();
    DatabaseClient(const DatabaseClient&) = delete;
    DatabaseClient& operator=(const DatabaseClient&) = delete;

    // Sends "<database>:<command>" and reads its answer: true for an answer
    // whose first field is OK. An empty command, or a command or database
    // name holding CR, LF or NUL, is refused without sending anything.
    bool execute_command(const std::string& command, const std::string& database);
    bool connection_status();
    std::string get_error_string() const { return error_; }

    static DatabaseClient* get_default_connection() { return default_connection; }

  private:
    ClientIPC* ipc_;
    std::string error_;
    static DatabaseClient* default_connection;
};

// Runs the statement in the database "vxdb" on the default connection;
// false when there is none.
bool dbAccessExecuteCmd(const char* statement);

// The time-out of a VX_DB_CHANNEL_TIMEOUT text in milliseconds: a positive
// number of seconds (fractions allowed, at most a day); 30 s for anything else.
int db_channel_timeout_ms(const char* text);
