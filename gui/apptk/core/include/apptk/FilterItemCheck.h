// The check the item dialog makes before its OK takes an item: the text built from the
// dialog's fields must read back, with the filter parser the editor loads with, as exactly
// one item that says what the fields say. A field whose text closes the item early (a "}"),
// adds to it (", not : ...") or leaves a quote open would otherwise change the structure
// of the filter the item goes into; a control character (which the platform's coder
// refuses, and a filter file cannot keep a line break) is refused in either field.
//
//   switch (refused_item_field(op, kind, attribute, value)) {
//       case ItemField::NoField: ...          // the item may go in
//       case ItemField::Attribute: ...     // name the "Attribute ID" field
//       case ItemField::Value: ...         // name the "Attribute Value" field
//   }
//
// No X, no platform: a pure function of its texts.
#pragma once

#include <string>

enum class ItemField { NoField, Attribute, Value };  // NoField: the item is taken (X defines None)

// The item text of the dialog's fields, exactly as typed: "item : equality : { a, 1 }",
// "item : present : a", "item : substrings :  { anyString : { a, x } } ". `kind` counts
// for "substrings" only, the value for all but "present".
std::string filter_item_text(const std::string& op, const std::string& kind, const std::string& attribute,
                             const std::string& value);

// The field that keeps filter_item_text of these fields from reading back as that one
// item, or NoField.
ItemField refused_item_field(const std::string& op, const std::string& kind, const std::string& attribute,
                             const std::string& value);
