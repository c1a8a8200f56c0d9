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
  // The device context takes whole pixels: each position is rounded toward zero to
  // its pixel, each length to whole pixels.
  void deviceCircle(DevicePosition centre, float radius) override;
  void deviceLine(DevicePosition from, DevicePosition to) override;
  void deviceRectangle(DevicePosition corner, float width, float height) override;
  void devicePolygon(const DevicePosition* points, int count) override;
  void deviceText(DevicePosition at, float size, const char* text) override;
};

}  // namespace pelmora
