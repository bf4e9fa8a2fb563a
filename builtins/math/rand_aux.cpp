// The auxiliary generators a RandGen carries besides its MT19937 stream: a
// grid of random 32-bit cells sampled by position (directly or blended
// between the four cells around a point), a random curve drawn cell by
// cell along increasing x, and a separate process-wide linear-congruential
// generator (SimpleRand) that belongs to no RandGen.
//
// Grid layout: gridCellsY + 1 rows of gridCellsX + 1 cells, row after row,
// filled in that order by one MtRandNext each; a sample's cell indexes are
// held within the grid, so every position reads a cell.
#include <cmath>
#include <ctime>

#include "builtins/math/math_args.h"
#include "memory/memory.h"

namespace zav {
namespace {

constexpr double kMaxDraw = 4294967295.0;
constexpr double kCurvePi = 3.1415927;  // the shaping constant of the cosine modes

int64_t HeldIndex(double v, uint64_t last) {
  const int64_t i = math_detail::SaturatingTrunc(v);
  if (i < 0) return 0;
  if (static_cast<uint64_t>(i) > last) return static_cast<int64_t>(last);
  return i;
}

double CellValue(const RandGen* g, int64_t column, int64_t row, double range) {
  return g->gridCells[static_cast<uint64_t>(row) * (g->gridCellsX + 1) + static_cast<uint64_t>(column)] /
         (kMaxDraw / range);
}

double Shape(double t) { return (1.0 - std::cos(kCurvePi * t)) * 0.5; }

double CurveDraw(RandGen* g, double amplitude) { return static_cast<double>(MtRandNext(g)) / (kMaxDraw / amplitude); }

struct SimpleState {
  uint64_t state;
  bool seeded;
};
SimpleState g_Simple = {0, false};

}  // namespace

void RandGridBuild(RandGen* g, int64_t width, int64_t height, double cellWidth, double cellHeight) {
  g->gridWidth = width;
  g->gridHeight = height;
  g->gridCellWidth = cellWidth;
  g->gridCellHeight = cellHeight;
  g->gridCellsX = static_cast<uint64_t>(math_detail::SaturatingTrunc(static_cast<double>(width) / cellWidth));
  g->gridCellsY = static_cast<uint64_t>(math_detail::SaturatingTrunc(static_cast<double>(height) / cellHeight));
  const uint64_t cells = (g->gridCellsX + 1) * (g->gridCellsY + 1);
  g->gridCells = static_cast<uint32_t*>(AllocSFill(static_cast<int64_t>(cells * 4), 0));
  g->gridPresent = 1;
  for (uint64_t row = 0; row <= g->gridCellsY; ++row)
    for (uint64_t column = 0; column <= g->gridCellsX; ++column)
      g->gridCells[row * (g->gridCellsX + 1) + column] = static_cast<uint32_t>(MtRandNext(g));
}

double RandGridValue(RandGen* g, double x, double y, double range) {
  if (g->gridPresent == 0) return 0.0;
  const int64_t column = HeldIndex(std::ceil(x / g->gridCellWidth), g->gridCellsX);
  const int64_t row = HeldIndex(std::ceil(y / g->gridCellHeight), g->gridCellsY);
  return CellValue(g, column, row, range);
}

double RandGridInterpolated(RandGen* g, int64_t mode, double x, double y, double range) {
  if (g->gridPresent == 0) return 0.0;
  const double fx = x / g->gridCellWidth, fy = y / g->gridCellHeight;
  const double cx = std::floor(fx), cy = std::floor(fy);
  double tx = fx - cx, ty = fy - cy;
  if (mode == 1) {
    tx = Shape(tx);
    ty = Shape(ty);
  }
  const int64_t x0 = HeldIndex(cx, g->gridCellsX), x1 = HeldIndex(cx + 1, g->gridCellsX);
  const int64_t y0 = HeldIndex(cy, g->gridCellsY), y1 = HeldIndex(cy + 1, g->gridCellsY);
  const double top = CellValue(g, x0, y0, range) * (1 - tx) + CellValue(g, x1, y0, range) * tx;
  const double bottom = CellValue(g, x0, y1, range) * (1 - tx) + CellValue(g, x1, y1, range) * tx;
  return top * (1 - ty) + bottom * ty;
}

void RandGridFree(RandGen* g) {
  g->gridPresent = 0;
  (void)FreeS(g->gridCells);  // 0 is accepted and does nothing
  g->gridCells = nullptr;
}

double RandCurve(RandGen* g, int64_t mode, double x, double amplitude, double step) {
  double* p = g->curvePoints;
  const double cell = std::ceil(x / step);
  const double t0 = std::trunc(std::fabs(x - (cell - 1) * step)) / step;
  if (mode == 2) {
    if (g->curveCell == 0) {
      for (int k = 0; k < 4; ++k) p[k] = CurveDraw(g, amplitude);
    } else if (cell != g->curveCell) {
      p[0] = p[1];
      p[1] = p[2];
      p[2] = p[3];
      p[3] = CurveDraw(g, amplitude);
    }
    g->curveCell = cell;
    const double a = (p[3] - p[2]) - (p[0] - p[1]);
    return a * t0 * t0 * t0 + ((p[0] - p[1]) - a) * t0 * t0 + (p[2] - p[0]) * t0 + p[1];
  }
  if (mode == 3 || mode == 4) {
    auto middle = [&]() {
      p[1] = mode == 3 ? CurveDraw(g, amplitude) : std::trunc(std::fabs(p[2] - p[0])) * g->curveFactor;
    };
    if (g->curveCell == 0) {
      p[0] = CurveDraw(g, amplitude);
      p[2] = CurveDraw(g, amplitude);
      middle();
    }
    g->curveCell = cell;
    const double result = (1 - t0) * (1 - t0) * p[0] + 2 * t0 * (1 - t0) * p[1] + t0 * t0 * p[2];
    if (result == p[2]) {
      p[0] = p[2];
      p[2] = CurveDraw(g, amplitude);
      middle();
    }
    return result;
  }
  double a, b;
  if (cell == g->curveCell) a = p[0];
  else if (g->curveCell == 0) a = CurveDraw(g, amplitude);
  else a = p[1];
  b = cell == g->curveCell ? p[1] : CurveDraw(g, amplitude);
  p[0] = a;
  p[1] = b;
  g->curveCell = cell;
  const double t = mode == 1 ? Shape(t0) : t0;
  return a * (1 - t) + b * t;
}

void SimpleSrand(int64_t seed) {
  if (seed == -1) seed = static_cast<int64_t>(std::time(nullptr));
  else if (seed == 0) seed = 257;
  g_Simple.state = static_cast<uint64_t>(seed);
  g_Simple.seeded = true;
}

int64_t SimpleRand() {
  if (!g_Simple.seeded) SimpleSrand(-1);
  g_Simple.state = g_Simple.state * 214013 + 2531011;
  return static_cast<int64_t>((g_Simple.state >> 16) & 0x7FFF);
}

}  // namespace zav
