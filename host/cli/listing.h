// jwconvert --inventory (every file under the inputs, as CSV or JSON) and
// --info -t json (the documents described as JSON), and the folders of --info
// walked for their documents.
#ifndef JW_CLI_LISTING_H
#define JW_CLI_LISTING_H

#include <optional>
#include <string>
#include <vector>

#include "encoding.h"

namespace jwcli {

struct ListingOptions {
    std::string format;                  // "csv" or "json" (--inventory), "text" or "json" (--info)
    std::optional<std::string> output;   // -o: a file to write; standard output when none or "-"
    bool force = false;                  // replace an existing output file
    const jwhost::CodePage *given = nullptr;  // the code page, or null to choose per document
    std::string modulePath;
    bool salvage = false;                // --salvage: damaged documents read for what they still hold
};

// --inventory: the exit status (0 listed, 1 something could not be read or written, 2 usage).
int runInventory(const std::vector<std::string> &inputs, const ListingOptions &o);

// --info: each input described; a folder stands for the documents under it. The exit status.
int runInfoListing(const std::vector<std::string> &inputs, const ListingOptions &o);

}  // namespace jwcli

#endif
