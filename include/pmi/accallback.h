// ACCallback: an application's function, its user data and the kind of change it wants
// to hear of. The data it receives points to an RWCString holding the short name of the
// object concerned, valid only during the call.
#pragma once

#include "pmi/Callback.h"
#include "pmi/ac_types.h"

class ACCallback : public Callback {
  public:
    ACCallback(CallbackFunc fn, void* user_data, ACCallbackType type)
        : Callback(fn, user_data), type_(type) {}
    ACCallback(const ACCallback& o) = default;
    ACCallback& operator=(const ACCallback& o) = default;

    // Runs the function with the user data and `data` in the captured context.
    void exec_callback(void* data) const { exec(data); }
    ACCallbackType get_callback_type() const { return type_; }

  private:
    ACCallbackType type_;
};

// Equal when function, user data, scheduling context and type are all equal.
int operator==(const ACCallback& a, const ACCallback& b);
