// Matrices of doubles for scripts, held as the address of their block (a
// MatrixRecord: columns, rows, then the elements row by row), and the 4x4
// transformation routines behind them. The 4x4 routines use row vectors:
// a point v becomes v . M, products compose left to right (v . A . B
// applies A first), and the translation lies in row 3, which is the form
// of the perspective matrix that M_Perspective multiplies in.
//
// Handles are not validated beyond 0, which is no matrix (M_Alloc gives 0
// for a negative size or one the heap cannot count); an index outside the
// matrix, a shape mismatch and a matrix that is not 4x4 for a 4x4
// operation are ignored.
#include <cmath>
#include <cstring>

#include "builtins/math/math_args.h"
#include "memory/memory.h"

namespace zav {
using math_detail::kPi;

void MAT_Identity(double* m) {
  for (int k = 0; k < 16; ++k) m[k] = (k % 5 == 0) ? 1.0 : 0.0;
}

void MAT_Transpose(double* m) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const double t = m[i * 4 + j];
      m[i * 4 + j] = m[j * 4 + i];
      m[j * 4 + i] = t;
    }
}

void MAT_Mult(const double* a, const double* b, double* result) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
      result[i * 4 + j] = sum;
    }
}

void MAT_Copy(double* destination, const double* source) { std::memcpy(destination, source, 16 * sizeof(double)); }

namespace {
// The 3x3 minor of m without row r and column c.
double Minor(const double* m, int r, int c) {
  double s[9];
  int n = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != r && j != c) s[n++] = m[i * 4 + j];
  return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
         s[2] * (s[3] * s[7] - s[4] * s[6]);
}
double Cofactor(const double* m, int r, int c) { return ((r + c) % 2 == 0 ? 1.0 : -1.0) * Minor(m, r, c); }

void MultiplyIn(double* m, const double* t) {
  double product[16];
  MAT_Mult(m, t, product);
  MAT_Copy(m, product);
}
}  // namespace

double MAT_Det4(const double* m) {
  double det = 0;
  for (int j = 0; j < 4; ++j) det += m[j] * Cofactor(m, 0, j);
  return det;
}

int64_t MAT_Inverse(double* destination, const double* source) {
  const double det = MAT_Det4(source);
  if (det == 0 || !std::isfinite(det)) return 0;
  double inverse[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) inverse[j * 4 + i] = Cofactor(source, i, j) / det;  // the adjugate over det
  MAT_Copy(destination, inverse);
  return 1;
}

void TR_Translate(double* m, double x, double y, double z) {
  double t[16];
  MAT_Identity(t);
  t[12] = x;
  t[13] = y;
  t[14] = z;
  MultiplyIn(m, t);
}

void TR_Scale(double* m, double x, double y, double z) {
  double t[16];
  MAT_Identity(t);
  t[0] = x;
  t[5] = y;
  t[10] = z;
  MultiplyIn(m, t);
}

void TR_Rotate(double* m, double x, double y, double z) {
  // Row-vector rotations: v . Rx turns y toward z, v . Ry turns z toward x,
  // v . Rz turns x toward y.
  double rx[16], ry[16], rz[16];
  MAT_Identity(rx);
  MAT_Identity(ry);
  MAT_Identity(rz);
  rx[5] = std::cos(x), rx[6] = std::sin(x), rx[9] = -std::sin(x), rx[10] = std::cos(x);
  ry[0] = std::cos(y), ry[2] = -std::sin(y), ry[8] = std::sin(y), ry[10] = std::cos(y);
  rz[0] = std::cos(z), rz[1] = std::sin(z), rz[4] = -std::sin(z), rz[5] = std::cos(z);
  MultiplyIn(m, rx);
  MultiplyIn(m, ry);
  MultiplyIn(m, rz);
}

namespace {
double Row(const double* m, const double* v, int j) { return v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + m[12 + j]; }
}  // namespace

void VEC_MultMatrix2(const double* m, double* v) {
  const double x = Row(m, v, 0), y = Row(m, v, 1), z = Row(m, v, 2);
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

void VEC_MultMatrix2W(const double* m, double* v) {
  const double x = Row(m, v, 0), y = Row(m, v, 1), z = Row(m, v, 2), w = Row(m, v, 3);
  const double scale = w != 0 ? 1.0 / w : 1.0;
  v[0] = x * scale;
  v[1] = y * scale;
  v[2] = z * scale;
}

void VEC_Rotate(double* v, double ax, double ay, double az) {
  double x = v[0], y = v[1], z = v[2], t;
  t = y * std::cos(ax) - z * std::sin(ax);
  z = y * std::sin(ax) + z * std::cos(ax);
  y = t;
  t = z * std::sin(ay) + x * std::cos(ay);
  z = z * std::cos(ay) - x * std::sin(ay);
  x = t;
  t = x * std::cos(az) - y * std::sin(az);
  y = x * std::sin(az) + y * std::cos(az);
  x = t;
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

}  // namespace zav

using namespace zav;
using namespace zav::math_detail;

namespace {

MatrixRecord* Matrix(uint64_t* const* args, int64_t i) {
  return reinterpret_cast<MatrixRecord*>(static_cast<uintptr_t>(LoadWordAt(args[i])));
}
bool Is4x4(const MatrixRecord* m) { return m != nullptr && m->columns == 4 && m->rows == 4; }
// Row i and column j inside the matrix, compared unsigned (a negative index is outside).
bool Inside(const MatrixRecord* m, int64_t i, int64_t j) {
  return m != nullptr && static_cast<uint64_t>(i) < static_cast<uint64_t>(m->rows) &&
         static_cast<uint64_t>(j) < static_cast<uint64_t>(m->columns);
}

}  // namespace

extern "C" {

// A size of 0 becomes 4 (also in the caller's variable); a 4x4 matrix
// starts as the identity, any other's elements are not set.
ZAV_MATH_BUILTIN(Bi_M_Alloc) {
  (void)count;
  // A constant's word in the call's argument area may sit at any byte.
  if (LoadWordAt(args[0]) == 0) StoreWordAt(args[0], 4);
  if (LoadWordAt(args[1]) == 0) StoreWordAt(args[1], 4);
  const int64_t c = ArgI(args, 0), r = ArgI(args, 1);
  if (c < 0 || r < 0 || (r != 0 && c > (INT64_MAX / 8 - 16) / r)) return PutI(result, 0);
  auto* m = static_cast<MatrixRecord*>(AllocSFill(c * r * 8 + 16, 0));
  m->columns = c;
  m->rows = r;
  if (c == 4 && r == 4) MAT_Identity(m->elements);
  return PutI(result, static_cast<int64_t>(reinterpret_cast<uintptr_t>(m)));
}
ZAV_MATH_BUILTIN(Bi_M_Free) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (m != nullptr) (void)FreeS(m);  // a refused pointer is reported by the heap
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_GetAdr) {
  (void)count;
  MatrixRecord* m = Matrix(args, 0);
  return PutI(result, m == nullptr ? 0 : static_cast<int64_t>(reinterpret_cast<uintptr_t>(m->elements)));
}
// Multiplies in the perspective of (field of view in degrees, aspect,
// near, far).
ZAV_MATH_BUILTIN(Bi_M_Perspective) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (!Is4x4(m)) return 0;
  const double fov = ArgD(args, 1), aspect = ArgD(args, 2), zNear = ArgD(args, 3), zFar = ArgD(args, 4);
  const double t = ((fov * kPi) / 180.0) / 2.0;
  const double f = 1.0 / std::tan(t);
  double p[16] = {};
  p[0] = f / aspect;
  p[5] = f;
  p[10] = (zNear + zFar) / (zNear - zFar);
  p[11] = -1.0;
  p[14] = 2.0 * ((zNear * zFar) / (zNear - zFar));
  MultiplyIn(m->elements, p);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Transpose) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (Is4x4(m)) MAT_Transpose(m->elements);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Rotate) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  const double* v = ArgV(args, 1);
  if (Is4x4(m)) TR_Rotate(m->elements, v[0], v[1], v[2]);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Scale) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  const double* v = ArgV(args, 1);
  if (Is4x4(m)) TR_Scale(m->elements, v[0], v[1], v[2]);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Translate) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  const double* v = ArgV(args, 1);
  if (Is4x4(m)) TR_Translate(m->elements, v[0], v[1], v[2]);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Identity) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (Is4x4(m)) MAT_Identity(m->elements);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_PerspMinus) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (Is4x4(m))
    for (int k = 0; k < 3; ++k) m->elements[k] *= -1.0;
  return 0;
}
// The first matrix becomes the inverse of the second (both 4x4); a
// singular second matrix leaves the first as it was.
ZAV_MATH_BUILTIN(Bi_M_Inverse) {
  (void)count;
  (void)result;
  MatrixRecord* a = Matrix(args, 0);
  MatrixRecord* b = Matrix(args, 1);
  if (Is4x4(a) && Is4x4(b)) (void)MAT_Inverse(a->elements, b->elements);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_MulMat) {
  (void)count;
  (void)result;
  MatrixRecord* a = Matrix(args, 0);
  MatrixRecord* b = Matrix(args, 1);
  if (!Is4x4(a) || !Is4x4(b)) return 0;
  double product[16];
  MAT_Mult(a->elements, b->elements, product);
  MAT_Copy(a->elements, product);
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Copy) {
  (void)count;
  (void)result;
  MatrixRecord* a = Matrix(args, 0);
  MatrixRecord* b = Matrix(args, 1);
  if (a == nullptr || b == nullptr || a->columns != b->columns || a->rows != b->rows) return 0;
  std::memmove(a->elements, b->elements, static_cast<size_t>(a->columns * a->rows) * sizeof(double));
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Det) {
  (void)count;
  MatrixRecord* m = Matrix(args, 0);
  return PutD(result, Is4x4(m) ? MAT_Det4(m->elements) : 0.0);
}
ZAV_MATH_BUILTIN(Bi_M_MulVec) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (Is4x4(m)) VEC_MultMatrix2(m->elements, ArgV(args, 1));
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_MulVecW) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (Is4x4(m)) VEC_MultMatrix2W(m->elements, ArgV(args, 1));
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Calc) {
  (void)count;
  MatrixRecord* m = Matrix(args, 0);
  double sum = 0.0;
  if (m != nullptr)
    for (int64_t k = 0; k < m->columns * m->rows; ++k) sum += m->elements[k];
  return PutD(result, sum);
}
// The values after the handle fill the elements row by row; fewer leave
// the rest, more are ignored.
ZAV_MATH_BUILTIN(Bi_M_Init) {
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  if (m == nullptr) return 0;
  int64_t k = 1;
  for (int64_t i = 0; i < m->rows; ++i)
    for (int64_t j = 0; j < m->columns; ++j) {
      if (k >= count) return 0;
      m->elements[i * m->columns + j] = ArgD(args, k);
      ++k;
    }
  return 0;
}
ZAV_MATH_BUILTIN(Bi_M_Set) {
  (void)count;
  (void)result;
  MatrixRecord* m = Matrix(args, 0);
  const int64_t i = ArgI(args, 1), j = ArgI(args, 2);
  if (Inside(m, i, j)) m->elements[i * m->columns + j] = ArgD(args, 3);
  return 0;
}
// An index outside the matrix leaves the result record as it was.
ZAV_MATH_BUILTIN(Bi_M_Get) {
  (void)count;
  MatrixRecord* m = Matrix(args, 0);
  const int64_t i = ArgI(args, 1), j = ArgI(args, 2);
  if (!Inside(m, i, j)) return 0;
  return PutD(result, m->elements[i * m->columns + j]);
}

}  // extern "C"
