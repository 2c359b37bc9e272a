/*
 * Runs cache_gallery_photo for each photo through runtime::AtMost, which passes every job a place
 * index. That index picks a rendering workspace, created on first use and reused by the later jobs
 * given the same place. Each job appends exactly one outcome, a failure included, under a mutex.
 */
#include "gallery/gallery_cache_jobs.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include "runtime/at_most.hpp"

namespace mirvo::gallery {

std::vector<GalleryCacheOutcome> run_gallery_cache_jobs(const std::vector<GalleryCachePhoto>& photos,
                                                        const GalleryCacheJobInputs& inputs,
                                                        runtime::Runtime& runtime) {
  // One rendering workspace per place, so its buffers serve job after job.
  std::vector<std::unique_ptr<PreviewWorkspace>> workspaces(GALLERY_CACHE_CONCURRENCY);
  // Guards outcomes, which jobs on different threads append to.
  std::mutex finished;
  std::vector<GalleryCacheOutcome> outcomes;
  outcomes.reserve(photos.size());
  {
    // Ends once every job has ended: the jobs may refer to what is above.
    runtime::AtMost jobs(runtime, GALLERY_CACHE_CONCURRENCY);
    for (const GalleryCachePhoto& photo : photos) {
      jobs.post([&](std::size_t place) {
        GalleryCacheOutcome outcome;
        try {
          auto& workspace = workspaces[place];
          if (!workspace) workspace = std::make_unique<PreviewWorkspace>(runtime.threads());
          outcome = cache_gallery_photo(photo, inputs, *workspace);
        } catch (const std::exception& e) {
          outcome = GalleryCacheFailure{photo.id, std::string("Önizleme işlemi tamamlanamadı: ") + e.what()};
        } catch (...) {
          outcome = GalleryCacheFailure{photo.id, "Önizleme işlemi tamamlanamadı: the photo job stopped"};
        }
        std::lock_guard lock(finished);
        outcomes.push_back(std::move(outcome));
      });
    }
  }
  return outcomes;
}

}  // namespace mirvo::gallery
