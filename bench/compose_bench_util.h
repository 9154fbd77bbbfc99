// The classes the composition benchmarks have the repository hold: an attribute package
// and `classes` classes below X.721's top that carry it, as GDMO text.
#pragma once

#include <ostream>

namespace composebench {

inline void write_classes(std::ostream& out, int classes) {
    out << "benchText ATTRIBUTE\n    WITH ATTRIBUTE SYNTAX Attribute-ASN1Module.AdditionalText;\n"
           "    MATCHES FOR EQUALITY;\nREGISTERED AS { 1 2 3 31 1 };\n\n"
           "benchCount ATTRIBUTE\n    WITH ATTRIBUTE SYNTAX Attribute-ASN1Module.Count;\n"
           "    MATCHES FOR EQUALITY;\nREGISTERED AS { 1 2 3 31 2 };\n\n"
           "benchPackage PACKAGE\n    ATTRIBUTES\n    benchText GET-REPLACE,\n    benchCount GET;\n"
           "REGISTERED AS { 1 2 3 32 1 };\n\n";
    for (int i = 0; i < classes; ++i)
        out << "bench" << i << " MANAGED OBJECT CLASS\n    DERIVED FROM \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":top;\n"
            << "    CHARACTERIZED BY benchPackage;\nREGISTERED AS { 1 2 3 30 " << i + 1 << " };\n\n";
}

}  // namespace composebench
