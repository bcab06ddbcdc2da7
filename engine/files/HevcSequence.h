#pragma once

#include <QByteArray>
#include <QSize>

// The picture size an HEVC decoder allocates, read from the sequence
// parameter set that a HEIF file keeps in an image's hvcC property: the
// decoder trusts it, not the size the container states.
namespace HevcSequence {

// The size of the first sequence parameter set in the hvcC box's payload;
// invalid when there is none or it cannot be parsed.
QSize pictureSize(const QByteArray& hvcC);

} // namespace HevcSequence
