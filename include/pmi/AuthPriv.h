// Authorised-name sets: which privileges, features or applications a user may use.
// A set holds the names, an all-authorised flag and whether its look-up succeeded.
#pragma once

#include "pmi/GenArrays.h"

class AuthPriv {
  public:
    AuthPriv() : all_authorized_(0), api_call_result_(1) {}
    virtual ~AuthPriv() = default;

    // 1 when the look-up succeeded and the name is listed or every name is authorised.
    virtual char all_authorized() const;
    virtual char is_authorized(const char* name) const;

    void set_all_authorized(const char& flag) { all_authorized_ = flag; }
    void set_api_call_result(char result) { api_call_result_ = result; }
    // The filler replaces the names as a whole.
    DataUnitArray& names() { return names_; }
    const DataUnitArray& names() const { return names_; }

  private:
    DataUnitArray names_;
    char all_authorized_;
    char api_call_result_;
};

class AuthFeatures : public AuthPriv {};

class AuthApps : public AuthPriv {
  public:
    AuthApps() = default;
    AuthApps(const AuthApps&) = delete;
    AuthApps& operator=(const AuthApps&) = delete;

    char is_authorized(const char* name) const override { return AuthPriv::is_authorized(name); }
    // The answer for the application; the second name is not consulted.
    virtual char is_authorized(const char* application, const char* second) const;
};
