#include "app/app_icon.h"

#include <QString>

namespace mardevin {
namespace {

// The sizes rendered into the resources (app/icons/mardevin-<size>.png).
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

QIcon application_icon() {
  QIcon icon;
  for (const int size : ICON_SIZES)
    icon.addFile(QStringLiteral(":/icons/mardevin-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace mardevin
