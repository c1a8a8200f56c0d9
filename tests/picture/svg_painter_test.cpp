#include "picture/svg_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/text.h"

namespace pelmora {
namespace {

using testing::occurrences;

TEST(SvgPainter, DocumentHasThePicturesSize) {
  SvgPainter p(600, 400, 100.0f);
  const std::string svg = p.document();
  // Searching backwards from position 0 can match only at the very start, so nothing may come
  // before the XML declaration.
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("width=\"600\" height=\"400\" viewBox=\"0 0 600 400\""), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// Shapes land on the pixels a frame uses, with the pen and brush in force.
TEST(SvgPainter, ShapesCarryTheirPixelsAndColours) {
  SvgPainter p(600, 400, 100.0f);
  p.clear();
  p.setPen(Colour::black);
  p.setBrush(Colour::none);
  p.drawCircle(3.0f, 2.0f, 0.1f);
  p.setPen(Colour(245, 222, 179, 0));
  p.setBrush(Colour(112, 128, 144, 0));
  p.drawRectangle(1.0f, 1.0f, 2.0f, 1.0f);
  p.setPen(Colour::none);
  p.drawLine(0.0f, 0.0f, 6.0f, 4.0f);
  p.drawCapsule(3.0f, 2.0f, 0.5f, 0.1f, 0.0f);
  const std::string svg = p.document();
  EXPECT_NE(svg.find("<ellipse cx=\"300\" cy=\"200\" rx=\"10\" ry=\"10\" fill=\"none\" stroke=\"#000000\"/>"),
            std::string::npos);
  // Extends upward from its world corner: SVG wants the top-left corner.
  EXPECT_NE(svg.find("<rect x=\"100\" y=\"200\" width=\"200\" height=\"100\" fill=\"#708090\" stroke=\"#f5deb3\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<line x1=\"0\" y1=\"400\" x2=\"600\" y2=\"0\" stroke=\"none\"/>"), std::string::npos);
  // Round ends: from below the right end's centre round it, along the top, round the
  // left end and back, counter-clockwise on the page as in the world.
  EXPECT_NE(svg.find("<path d=\"M 350,210 A 10 10 0 0 0 350,190 L 250,190 A 10 10 0 0 0 250,210 Z\" "
                     "fill-rule=\"evenodd\" fill=\"#708090\" stroke=\"none\"/>"),
            std::string::npos)
      << svg;
}

// Positions to a hundredth of a pixel, where the window rounds to its pixels; no
// trailing zeros, a position a hair left of the edge is 0, not -0, and one that is no
// number is 0 too.
TEST(SvgPainter, CoordinatesKeepHundredthsOfAPixel) {
  SvgPainter p(600, 400, 100.0f);
  p.setPen(Colour::black);
  p.drawLine(1.2345f, 2.0f, 3.0f, 0.0071f);
  p.drawLine(-0.00001f, 1.5f, 0.105f, 1.5f);
  p.drawCircle(0.5f, 0.5f, 0.0125f);
  p.drawLine(std::nanf(""), 1.0f, std::numeric_limits<float>::infinity(), 1.0f);
  const std::string svg = p.document();
  EXPECT_NE(svg.find("<line x1=\"0\" y1=\"300\" x2=\"0\" y2=\"300\""), std::string::npos) << "no number";
  EXPECT_NE(svg.find("<line x1=\"123.45\" y1=\"200\" x2=\"300\" y2=\"399.29\" stroke=\"#000000\"/>"), std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<line x1=\"0\" y1=\"250\" x2=\"10.5\" y2=\"250\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<ellipse cx=\"50\" cy=\"350\" rx=\"1.25\" ry=\"1.25\""), std::string::npos) << svg;
}

// Text in the pen's colour from its baseline, escaped; without a pen, none.
TEST(SvgPainter, TextTakesThePenAndItsBaseline) {
  SvgPainter p(600, 400, 100.0f);
  p.setPen(Colour(50, 50, 60, 0));
  p.drawText(0.5f, 3.0f, 0.1f, "push <1 & 10>");
  p.setPen(Colour::none);
  p.drawText(1.0f, 1.0f, 0.1f, "unseen");
  const std::string svg = p.document();
  EXPECT_NE(svg.find("<text x=\"50\" y=\"100\" font-size=\"10\" font-family=\"sans-serif\" fill=\"#32323c\">"
                     "push &lt;1 &amp; 10&gt;</text>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.find("unseen"), std::string::npos);
}

TEST(SvgPainter, ClearStartsAWhitePictureAfresh) {
  SvgPainter p(600, 400, 100.0f);
  // Reading the document does not end the picture: the calls below go on drawing.
  EXPECT_EQ(occurrences(p.document(), "fill=\"#ffffff\"/>"), 0) << "nothing painted yet";
  p.drawCircle(1.0f, 1.0f, 0.5f);
  p.clear();
  p.drawCircle(2.0f, 2.0f, 0.5f);
  const std::string svg = p.document();
  EXPECT_EQ(occurrences(svg, "<ellipse"), 1);
  EXPECT_NE(svg.find("cx=\"200\""), std::string::npos);
  EXPECT_EQ(occurrences(svg, "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>"), 1);
}

TEST(SvgPainter, StepLabelBecomesTheTitle) {
  SvgPainter p(600, 400, 100.0f);
  p.setStatusText("Step: 7 <&>");
  p.setStatusText("elsewhere", 2);
  const std::string svg = p.document();
  EXPECT_NE(svg.find("<title>Pelmora, Step: 7 &lt;&amp;&gt;</title>"), std::string::npos);
  EXPECT_EQ(svg.find("elsewhere"), std::string::npos);
}

}  // namespace
}  // namespace pelmora
