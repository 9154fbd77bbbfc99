// Printing of the nerve-center classes: numbered messages of the server's catalogue
// (texts from vx_mis.cat, built-in defaults otherwise) on the error categories, and the
// record of numbers printed, which tests read.
#pragma once

#include <string>
#include <vector>

class Asn1Value;
class ExceptionType;

// Message `number` with printf arguments on nc_miniger_error.
void nc_error(int number, ...);
// A value printed on nc_miniger_error after a message.
void nc_error_value(const Asn1Value& v);
// Free text on nc_miniger_error.
void nc_error_text(const char* text);
// Message `number` on the error category `category` of a start-up step ("varaz_error",
// "nc_poll_error", "nc_at_error", "minigreg_error"); recorded like nc_error.
void nc_error_on(const char* category, int number, ...);

// The numbers printed since the last take, joined by " ".
std::vector<int>& nc_logged();
std::string nc_take_logged();

// Records e as the current error of the calling frame unless one is there; false.
bool nc_leave(ExceptionType* e);
// InvalidX "Failed \"<expr>\" in <file> line <line>" unless an error is current; false.
bool nc_failed(const char* expr, const char* file, int line);
#define NC_FAILED(expr) nc_failed(expr, __FILE__, __LINE__)
bool nc_error_pending();
