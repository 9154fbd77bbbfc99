// Names exchanged with the older network manager. Its table, schema and attribute names
// spell '.', '%', '_', '+' and an upper-case first letter as seven-letter tokens here
// ("dotSIGN", "pctSIGN", "usrSIGN", "plsSIGN", "upcSIGN"), and carry markers for table
// names ("tblSIGN"), attributes named like their table ("atrSIGN") and the manager's
// object-type names ("typSIGN").
//
// The three conversions share two static buffers (256 and 512 bytes): each call clears
// both, so a result is valid until the next call of any of them. Not reentrant.
#pragma once

// The escaped form of an older-manager name. With `table_flag` set the result is the
// escaped table name `table` with "tblSIGN" (the name is not used); otherwise `name` is
// escaped, marked with "atrSIGN" when it equals `table`. A protocol marker
// ("netmgt_endofargs", "netmgt_endofrow", "netmgt_table_key", "netmgt_schema") gives the
// empty text. Null for a missing name and table, or a name too long for the buffers.
char* cvt_qlmname2vx(const char* name, const char* table, char table_flag);

// The older manager's form of an escaped name: each token replaced by its character (an
// "upcSIGN" raises the character before it; a leading one is dropped), markers removed.
// Null for a null name or one of 256 characters or more.
char* cvt_vxname2qlm(const char* name);

// The older manager's schema name of a module: its converted name without a leading
// "RPC Proxy - " or "RPC Agent - "; null for a module of neither kind.
char* cvt_module2schema(const char* module);
