// One studio per web data folder, as desktop programs are one per user: the
// first start owns a name on the user's session bus made from the folder;
// a later start asks the owner to bring its window forward and ends when it
// answered, so it never touches the stored session (an owner that ended
// meanwhile leaves the name to it). Without a session bus there is no name
// to own and every start runs on its own.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "support/glib_handles.hpp"

namespace mirvo::frame {

class SingleInstance {
public:
  // Owns the name of `data_folder`, or finds its owner and asks it to come
  // forward (waiting up to 10 s for its answer). The error is the session
  // bus's refusal.
  static std::expected<SingleInstance, std::string> claim(const std::string& identifier,
                                                          const std::string& data_folder);

  // True when another process owns the folder; it has been asked to show its
  // window, and this start should end.
  bool handed_over() const { return handed_over_; }

  // Runs `bring_forward` on the main thread each time a later start asks.
  // Call it once, before the main loop runs.
  void on_later_start(std::function<void()> bring_forward);

  // The bus name of a data folder: the identifier and a digest of the path.
  static std::string name_of(const std::string& identifier, const std::string& data_folder);

private:
  SingleInstance(glib::Object<GApplication> application, bool handed_over)
      : application_(std::move(application)), handed_over_(handed_over) {}

  glib::Object<GApplication> application_;
  bool handed_over_;
  // Boxed so the signal's pointer stays valid when the instance moves.
  std::unique_ptr<std::function<void()>> bring_forward_;
};

}  // namespace mirvo::frame
