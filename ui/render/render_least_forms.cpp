// Least forms of the window layer that the renderer reaches.
#include "ui/renderer.h"

namespace zav {

// Least form: ui_cocoa_window_layer of the native window table, which
// gives the layer of the window slot whose handle is view. Until windows
// exist a window handle is the address of a layer the GPU device made
// (gpu::NewLayer); anything else has no layer.
uint64_t ui_cocoa_window_layer(uint64_t view) {
  return reinterpret_cast<uint64_t>(gpu::FindLayer(view));
}

}  // namespace zav
