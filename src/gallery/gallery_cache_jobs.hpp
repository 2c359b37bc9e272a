// run_gallery_cache_jobs: the bounded-concurrency driver of a call's photo
// jobs.
#pragma once

#include <cstddef>
#include <vector>

#include "gallery/gallery_cache_job.hpp"
#include "runtime/runtime.hpp"

namespace mirvo::gallery {

inline constexpr std::size_t GALLERY_CACHE_CONCURRENCY = 4;

// Starts the jobs in input order, at most four in work at once, fills a freed
// place before waiting again, and returns the outcomes in completion order.
std::vector<GalleryCacheOutcome> run_gallery_cache_jobs(const std::vector<GalleryCachePhoto>& photos,
                                                        const GalleryCacheJobInputs& inputs,
                                                        runtime::Runtime& runtime);

}  // namespace mirvo::gallery
