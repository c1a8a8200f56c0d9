#pragma once

#include "picture/device_painter.h"

class wxDC;
class wxStatusBar;

namespace pelmora {

// Draws through a toolkit device context and writes status texts into the window's
// status bar. World y grows upward: the y axis is flipped.
class DcPainter : public DevicePainter {
 public:
  // `statusBar` may be null: status texts then go nowhere.
  DcPainter(int offsetX, int offsetY, float scale, wxStatusBar* statusBar);

  // Moves and scales the picture: world (0, 0) at device (offsetX, offsetY), `scale`
  // pixels per world unit, y still flipped. The window fits the world to its size.
  void setTransform(float offsetX_, float offsetY_, float scale_) {
    offsetX = offsetX_;
    offsetY = offsetY_;
    scale = scale_;
    scaleX = static_cast<float>(signX) * scale_;
    scaleY = static_cast<float>(signY) * scale_;
  }

  // Every drawing call needs a device context; the painter does not own it.
  void setDC(wxDC* dc_) { dc = dc_; }

  void clear() override;
  void setBrush(Colour colour) override;
  void setPen(Colour colour) override;
  void setStatusText(const char* text) override { setStatusText(text, 0); }
  void setStatusText(const char* text, int field) override;

  wxDC* dc = nullptr;
  wxStatusBar* statusBar;

 protected:
  void deviceEllipse(int x, int y, int width, int height) override;
  void deviceLine(DevicePoint from, DevicePoint to) override;
  void deviceRectangle(int x, int y, int width, int height) override;
  void devicePolygon(const DevicePoint* points, int count) override;
};

}  // namespace pelmora
