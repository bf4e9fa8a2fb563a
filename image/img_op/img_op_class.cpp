// The class descriptor of V_ImgOp: the name, the constructor entry and the
// 68-row method table, and the 49 methods that the native engine does not
// provide.
//
// A method's number is its row, counted from 1. An unavailable method
// reports itself once through the forms layer's warning under that number and
// stores a zero result (an integer 0, a null address, or the empty string
// by the result word of its signature); it reads no argument, writes no
// out-parameter and leaves the object alone. Scripts test results against
// 1 for success, so they see these calls fail.
#include "image/img_op/img_op_methods.h"
#include "image/method_form.h"
#include "image/image.h"

namespace zav {

NativeUiWarning volatile NativeUiWarningHook = nullptr;

namespace image_detail {
namespace {

template <int Number>
ZAV_ENTRY int64_t Unavailable(uint64_t* const* args, int64_t count, uint64_t* cell);

constexpr MethodRow kImgOpMethods[kImgOpMethodCount + 1] = {
    {"int PrepareBuf int ptr", ImgOpPrepareBuf},
    {"int ExtractJpgToBuf int ptr int ptr", NoResult<ImgOpExtractJpgToBuf>},
    {"int ExtractJpgToBufA int ptr int ptr", NoResult<ImgOpExtractJpgToBufA>},
    {"int ResizeImage int ptr int ptr int ptr int ptr int ptr int ptr", ImgOpResizeImage},
    {"int ResizeBuf m_ptr ptr int ptr int ptr int ptr int ptr", Unavailable<5>},
    {"int LoadImage variant ptr", ImgOpLoadImage},
    {"int SaveImage variant ptr", Unavailable<7>},
    {"int SaveLikePicToBuf string ptr m_ptr ptr", Unavailable<8>},
    {"m_ptr GetBuf", ImgOpGetBuf},
    {"m_ptr GetBufAndClear", ImgOpGetBufAndClear},
    {"int GetWidth", ImgOpGetWidth},
    {"int GetHeight", ImgOpGetHeight},
    {"int Negative", Unavailable<13>},
    {"int Sepia", Unavailable<14>},
    {"int Brightness int ptr", NoResult<ImgOpBrightness>},
    {"int Contrast int ptr", Unavailable<16>},
    {"int Rotate float ptr", NoResult<ImgOpRotate>},
    {"int MeanImg float ptr", Unavailable<18>},
    {"int BlurImg int ptr", Unavailable<19>},
    {"int ShearImg int ptr", Unavailable<20>},
    {"int PixelizeImg int ptr", Unavailable<21>},
    {"int OilImg int ptr int ptr", Unavailable<22>},
    {"int CylinderImg float ptr float ptr", Unavailable<23>},
    {"int FishEyeImg float ptr float ptr", Unavailable<24>},
    {"int CaricatureImg float ptr float ptr", Unavailable<25>},
    {"int BathroomImg int ptr", Unavailable<26>},
    {"int StrewImg int ptr", Unavailable<27>},
    {"int MedianImg int ptr int ptr", Unavailable<28>},
    {"int SwirlImg float ptr float ptr float ptr float ptr", Unavailable<29>},
    {"int ReliefImg int ptr float ptr", Unavailable<30>},
    {"int ExplosionImg int ptr int ptr int ptr", Unavailable<31>},
    {"int TileImg int ptr int ptr int ptr", Unavailable<32>},
    {"int EmbossImg int ptr int ptr int ptr int ptr", Unavailable<33>},
    {"int MeltImg int ptr int ptr int ptr int ptr", Unavailable<34>},
    {"int MozaicImg int ptr int ptr int ptr int ptr int ptr", Unavailable<35>},
    {"int Crop int ptr int ptr int ptr int ptr", NoResult<ImgOpCrop>},
    {"int Scale int ptr int ptr", NoResult<ImgOpScale>},
    {"int LoadNextFile", Unavailable<38>},
    {"int LoadPrevFile", Unavailable<39>},
    {"int SetImgBuf int ptr int ptr int ptr", NoResult<ImgOpSetImgBuf>},
    {"int AddImg int ptr int ptr int ptr", Unavailable<41>},
    {"int Clear", NoResult<ImgOpClear>},
    {"string GetFileName", Unavailable<43>},
    {"m_ptr GetDestBuf", Unavailable<44>},
    {"int GetDestWidth", Unavailable<45>},
    {"int GetDestHeight", Unavailable<46>},
    {"int ScaleFast int ptr int ptr", Unavailable<47>},
    {"int SetPixel int ptr int ptr int ptr", Unavailable<48>},
    {"int AddImgTransparent int ptr int ptr int ptr", Unavailable<49>},
    {"int Erase int ptr int ptr int ptr", Unavailable<50>},
    {"m_ptr GetPixelColor int ptr int ptr", Unavailable<51>},
    {"int CreateImgBuf int ptr int ptr", ImgOpCreateImgBuf},
    {"int AddLine int ptr int ptr int ptr int ptr int ptr float ptr", Unavailable<53>},
    {"int ComposeImage", Unavailable<54>},
    {"m_ptr GetEditBuf", ImgOpGetEditBuf},
    {"int FillRect int ptr int ptr int ptr int ptr int ptr", NoResult<ImgOpFillRect>},
    {"int ChangeChannel int ptr float ptr", Unavailable<57>},
    {"int AbortChannelChanges", Unavailable<58>},
    {"int FlipImage int ptr bHorz", Unavailable<59>},
    {"int Copy int ptr int ptr int ptr int ptr", Unavailable<60>},
    {"int Cut int ptr int ptr int ptr int ptr", Unavailable<61>},
    {"int Paste", Unavailable<62>},
    {"int DrawBrush int ptr int ptr int ptr float ptr", Unavailable<63>},
    {"int DrawText string ptr int ptr int ptr int ptr int ptr int ptr", Unavailable<64>},
    {"int MakeGrey", Unavailable<65>},
    {"int NegChannel int ptr", Unavailable<66>},
    {"int AddAlpha int ptr", Unavailable<67>},
    {"int DecodeImageFromBuf m_ptr ptr int ptr", ImgOpDecodeImageFromBuf},
    {nullptr, nullptr},
};

constexpr uint64_t kNameBytes = 64;  // longer than every method name of the table

// Word i (from 0) of a signature text, blanks between words, cut to fit.
void SignatureWord(const char* signature, int word, char* out, uint64_t size) {
  const char* p = signature;
  for (int w = 0; w < word; ++w) {
    while (*p != 0 && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  uint64_t n = 0;
  while (p[n] != 0 && p[n] != ' ' && n + 1 < size) {
    out[n] = p[n];
    ++n;
  }
  out[n] = 0;
}

bool StartsWithWord(const char* text, const char* word) {
  while (*word != 0 && *text == *word) {
    ++text;
    ++word;
  }
  return *word == 0 && *text == ' ';
}

// The report and the zero result of method Number, by its own table row.
template <int Number>
ZAV_ENTRY int64_t Unavailable(uint64_t* const*, int64_t, uint64_t* cell) {
  static_assert(Number >= 1 && Number <= static_cast<int>(kImgOpMethodCount));
  const char* signature = kImgOpMethods[Number - 1].Signature;
  char name[kNameBytes];
  SignatureWord(signature, 1, name, sizeof name);
  const NativeUiWarning warn = NativeUiWarningHook;
  if (warn != nullptr) warn("V_ImgOp", name, Number);
  if (StartsWithWord(signature, "string")) {
    SetEmptyStringResult(cell);
  } else {
    SetIntResult(cell, 0);
  }
  return 0;
}

}  // namespace
}  // namespace image_detail

const BinaryClassDesc* ImgOpClassDescriptor() {
  static const BinaryClassDesc desc = image_detail::MakeClassDesc(
      "V_ImgOp", image_detail::ImgOpConstruct, image_detail::kImgOpMethods, image_detail::ImgOpDestruct);
  return &desc;
}

}  // namespace zav
