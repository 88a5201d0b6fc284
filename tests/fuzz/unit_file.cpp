// The job section that a unit file carries: any text is read without fault, and a job read
// from it is written back to a section that reads as the same job.

#include "FuzzCheck.h"
#include "platform/linux/systemd/ResolvedJob.h"

using namespace orvex;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto job = ResolvedJob::fromUnitFile(fuzz::text(data, size));
    if (job) {
        const auto again = ResolvedJob::fromUnitFile(job->section());
        check(again.has_value() && *again == *job, "a job section reads back as written");
    }
    return 0;
}
