#pragma once
// Metafiles: pictures stored as drawing records (EMF, EMF with EMF+ records, EMF+ alone, WMF with
// or without its placeable header), played back as vectors onto a painter at the destination's
// own resolution. Recognised by content, whatever the file is called.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/drawing/ComposedPicture.h"

#include <QByteArray>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

class QPainter;

enum class MetafileKind { Emf, Wmf };

// Whether the first bytes (Length of them) are those of an EMF or a WMF, and which.
bool LooksLikeMetafile(const std::uint8_t* Head, int Length, MetafileKind& Kind);

// "EMF: " or "WMF: ", which begins every message about a file of the kind.
QString MetafileName(MetafileKind Kind);

// The kind of metafile the file is, from its first bytes; none for any other file.
std::optional<MetafileKind> MetafileKindOf(const ImageSource& Source);

// The size the picture reports, in pixels, from its header alone: for an EMF its frame at the
// reference device's resolution, for a placeable WMF its bounding box in its own units, for a
// WMF without that header its window extent. UnknownImageFormat when the header is damaged.
GpStatus InspectMetafile(const ImageSource& Source, MetafileKind Kind, QSize& Size, QString& Explanation);

// Plays the metafile's records onto Painter so that the picture's frame fills Destination (in the
// painter's coordinates). A file whose records are damaged fails and draws nothing. Depth counts
// the metafiles this one is embedded in; past a small limit the play fails.
GpStatus PlayMetafile(const ImageSource& Source, MetafileKind Kind, QPainter& Painter, const QRectF& Destination,
                      int Depth, QString& Explanation);

// Plays a metafile held whole in memory, as another metafile embeds it: the player the EMF+
// records are handed (see EmbeddedMetafilePlayer).
GpStatus PlayEmbeddedMetafile(const QByteArray& File, QPainter& Painter, const QRectF& Part, int Depth,
                              QString& Explanation);

// Composes the metafile for a device of that shape so that Source (in the pixels of Size, the size
// it reports) fills Destination: played into a transparent layer of the visible part of the
// destination at the device's own resolution, which goes on the device only when the whole file
// played, so that a damaged file draws nothing.
GpStatus ComposeMetafile(const ImageSource& File, MetafileKind Kind, QSize Size, const DeviceShape& Device,
                         const QRect& Destination, const QRectF& Source, ComposedPicture& Composed,
                         QString& Explanation);
