#include "gallery/gallery_cache_jobs.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace mirvo::gallery {
namespace {

// Finished jobs report here: their place (to hand its workspace on) and outcome.
struct Finished {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::size_t, GalleryCacheOutcome>> outcomes;

  void report(std::size_t place, GalleryCacheOutcome outcome) {
    std::lock_guard lock(mutex);
    outcomes.emplace_back(place, std::move(outcome));
    ready.notify_one();
  }

  std::pair<std::size_t, GalleryCacheOutcome> next() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !outcomes.empty(); });
    auto out = std::move(outcomes.front());
    outcomes.pop_front();
    return out;
  }
};

}  // namespace

std::vector<GalleryCacheOutcome> run_gallery_cache_jobs(const std::vector<GalleryCachePhoto>& photos,
                                                        const GalleryCacheJobInputs& inputs,
                                                        runtime::Runtime& runtime) {
  auto finished = std::make_shared<Finished>();
  // One rendering workspace per place, so its buffers serve job after job.
  std::vector<std::unique_ptr<PreviewWorkspace>> workspaces(GALLERY_CACHE_CONCURRENCY);
  std::vector<std::size_t> free_places;
  for (std::size_t place = GALLERY_CACHE_CONCURRENCY; place > 0; --place) free_places.push_back(place - 1);

  std::vector<GalleryCacheOutcome> outcomes;
  outcomes.reserve(photos.size());
  std::size_t next_photo = 0;
  std::size_t running = 0;
  for (;;) {
    while (running < GALLERY_CACHE_CONCURRENCY && next_photo < photos.size()) {
      std::size_t place = free_places.back();
      free_places.pop_back();
      if (!workspaces[place]) workspaces[place] = std::make_unique<PreviewWorkspace>(runtime.threads());
      PreviewWorkspace* workspace = workspaces[place].get();
      const GalleryCachePhoto& photo = photos[next_photo++];
      // The job owns its copies of the photo and the inputs.
      runtime.spawn_blocking([finished, place, photo, job_inputs = inputs, workspace] {
        GalleryCacheOutcome outcome;
        try {
          outcome = cache_gallery_photo(photo, job_inputs, *workspace);
        } catch (const std::exception& e) {
          outcome = GalleryCacheFailure{photo.id, std::string("Önizleme işlemi tamamlanamadı: ") + e.what()};
        } catch (...) {
          outcome = GalleryCacheFailure{photo.id, "Önizleme işlemi tamamlanamadı: the photo job stopped"};
        }
        finished->report(place, std::move(outcome));
      });
      ++running;
    }
    if (running == 0) return outcomes;
    auto [place, outcome] = finished->next();
    outcomes.push_back(std::move(outcome));
    free_places.push_back(place);
    --running;
  }
}

}  // namespace mirvo::gallery
