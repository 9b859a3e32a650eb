/*
 * Builds the dialog that shows one stored card. The background is painted once in code (rounded
 * card, wave pattern, rosette, captions and photo placeholder) and set as the pixmap of a label
 * that fills the client area. Six plain-text labels are then placed at fixed positions beside the
 * captions, and a photo label sits over the placeholder. showCard relies on the constructor having
 * made every label; it only sets texts, sizes and the photo.
 */
#include "Uni_ShowMess.h"

#include "CardStore.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QScreen>
#include <QStyle>

#include <cmath>

namespace {

// The background image is 510 x 324, so it is one pixel narrower than this area is tall and one
// pixel wider than it is high, compared with this client size.
constexpr int kClientWidth = 509;
constexpr int kClientHeight = 325;
// Shared by the painted placeholder, ImagePhoto's geometry and the address width, so the photo
// lands exactly on the placeholder; right() is 441 and bottom() is 219.
const QRect kPhotoRect(355, 89, 87, 131);

// The card texts: 华文细黑 where installed, else a CJK sans-serif font of the system.
QFont cardFont(int pixelSize, bool bold = false)
{
    // Qt tries the families in order. Pixel sizes rather than point sizes keep text heights fixed
    // against the fixed label positions on any screen DPI.
    QFont f;
    f.setFamilies({QStringLiteral("华文细黑"), QStringLiteral("STXihei"), QStringLiteral("WenQuanYi Micro Hei"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

} // namespace

QImage TFrm_ShowMess::cardBackground()
{
    // The white fill shows only in the corners outside the rounded outline.
    QImage img(510, 324, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The card itself: rounded, pale blue-green with a lighter middle.
    const QRectF card(4.5, 4.5, 501, 315);
    // The one path is used three times: to fill the card, to clip the pattern and to stroke the
    // border.
    QPainterPath outline;
    outline.addRoundedRect(card, 18, 18);
    QLinearGradient base(card.topLeft(), card.bottomRight());
    base.setColorAt(0, QColor(0xdf, 0xee, 0xf2));
    base.setColorAt(0.5, QColor(0xf4, 0xf8, 0xf1));
    base.setColorAt(1, QColor(0xe3, 0xee, 0xe6));
    p.fillPath(outline, base);

    // A fine guilloche of sine waves across the card, clipped to it.
    p.save();
    // The clip keeps the waves and the rosette inside the rounded corners. The restore at the end
    // removes it before the border is stroked, so the border's pen is not cut in half.
    p.setClipPath(outline);
    p.setPen(QPen(QColor(0xb9, 0xd4, 0xdc, 110), 0.7));
    // There are 26 rows spaced 12.5 apart from y = 8; the last sits at 8 + 25 * 12.5 = 320.5, near
    // the card's bottom edge at 319.5. Shifting the phase by row * 17 keeps neighbouring waves
    // from lining up.
    for (int row = 0; row < 26; ++row) {
        QPainterPath wave;
        const double y0 = 8 + row * 12.5;
        wave.moveTo(0, y0);
        // A step of 3 gives 171 points per wave, from x = 0 to 510.
        for (int x = 0; x <= 510; x += 3)
            wave.lineTo(x, y0 + 4.0 * std::sin((x + row * 17) / 23.0));
        p.drawPath(wave);
    }
    // A soft emblem-like rosette behind the texts.
    QRadialGradient glow(QPointF(250, 175), 120);
    // The alpha falls to 0 at radius 120, the same radius as the ellipse drawn, so the disc has no
    // visible edge.
    glow.setColorAt(0, QColor(0xf6, 0xe7, 0xc8, 120));
    glow.setColorAt(1, QColor(0xf6, 0xe7, 0xc8, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(250, 175), 120, 120);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xd9, 0xc2, 0x96, 90), 0.8));
    // Thirty-six petals at 10 degrees apart make a full turn around (250, 175).
    for (int i = 0; i < 36; ++i) {
        // Saving and restoring around each petal stops the translate and rotate from adding up
        // across iterations.
        p.save();
        p.translate(250, 175);
        p.rotate(i * 10);
        p.drawEllipse(QPointF(0, -45), 20, 48);
        p.restore();
    }
    p.restore();

    p.setPen(QPen(QColor(0x9c, 0xb8, 0xc2), 1.2));
    p.drawPath(outline);

    // The captions, in the blue of a printed card, left of where the texts go.
    p.setPen(QColor(0x3b, 0x6e, 0x9a));
    p.setFont(cardFont(13));
    // drawText(QPoint) places text by its baseline. Adding 12 lets callers give y as a top edge,
    // like the labels' positions, for this 13 px font.
    const auto caption = [&](int x, int y, const QString &text) { p.drawText(QPoint(x, y + 12), text); };
    caption(40, 63, QStringLiteral("姓  名"));
    caption(40, 100, QStringLiteral("性  别"));
    caption(160, 99, QStringLiteral("民  族"));
    caption(40, 138, QStringLiteral("出  生"));
    caption(40, 179, QStringLiteral("住  址"));
    caption(40, 279, QStringLiteral("公民身份号码"));

    // The photo placeholder: a pale frame with a head-and-shoulders outline.
    p.setPen(QPen(QColor(0xa8, 0xc0, 0xc8), 1));
    p.setBrush(QColor(0xee, 0xf4, 0xf6));
    // The frame is two pixels larger at the left and top and one at the right and bottom, so it
    // stays visible around the area ImagePhoto covers.
    p.drawRect(kPhotoRect.adjusted(-2, -2, 1, 1));
    p.setBrush(QColor(0xd6, 0xe2, 0xe6));
    p.setPen(Qt::NoPen);
    // The head is centred across the rect, at x 398, and 48 px below its top.
    const QPointF head(kPhotoRect.center().x(), kPhotoRect.top() + 48);
    p.drawEllipse(head, 19, 24);
    QPainterPath shoulders;
    // The shoulders run from the bottom corners, inset 6 px, and bulge up through control points
    // 88 px below the top.
    shoulders.moveTo(kPhotoRect.left() + 6, kPhotoRect.bottom());
    shoulders.cubicTo(kPhotoRect.left() + 10, kPhotoRect.top() + 88, kPhotoRect.right() - 10,
                      kPhotoRect.top() + 88, kPhotoRect.right() - 6, kPhotoRect.bottom());
    shoulders.closeSubpath();
    p.drawPath(shoulders);
    return img;
}

TFrm_ShowMess::TFrm_ShowMess(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Frm_ShowMess"));
    setWindowTitle(QStringLiteral("居民身份证"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);

    // Image1 is created first. Siblings created later stack above it, so the text and photo labels
    // show over the background.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, kClientWidth, kClientHeight);
    Image1->setPixmap(QPixmap::fromImage(cardBackground()));

    lab_name = makeLabel("lab_name", 98, 61);
    lab_Sex = makeLabel("lab_Sex", 98, 98);
    lab_mz = makeLabel("lab_mz", 209, 97);
    lab_Bday = makeLabel("lab_Bday", 98, 136);
    lab_Addr = makeLabel("lab_Addr", 98, 177);
    lab_ID = makeLabel("lab_ID", 168, 277);
    // The address runs over several lines before it reaches the photo, as on a card.
    lab_Addr->setWordWrap(true);
    // The width is 355 - 10 - 98 = 247, ending 10 px left of the photo. Because it is fixed,
    // adjustSize in showCard only changes the address label's height.
    lab_Addr->setFixedWidth(kPhotoRect.left() - 10 - 98);

    ImagePhoto = new QLabel(this);
    ImagePhoto->setObjectName(QStringLiteral("ImagePhoto"));
    ImagePhoto->setGeometry(kPhotoRect);
    // Scaling stretches a photo of any size to 87 x 131.
    ImagePhoto->setScaledContents(true);
    // Hidden until showCard decodes a photo, so the painted placeholder shows instead.
    ImagePhoto->setVisible(false);

    // primaryScreen can be null; the dialog then keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

QLabel *TFrm_ShowMess::makeLabel(const char *name, int left, int top)
{
    auto *label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText); // card texts are shown as they are, never as markup
    // The translucent background and transparent style let the painted card show around each text.
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setFont(cardFont(14));
    label->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: black; }"));
    label->move(left, top);
    return label;
}

void TFrm_ShowMess::showCard(const StoredCard &card)
{
    // adjustSize fits each label to its new text while it keeps the top-left corner set in
    // makeLabel.
    const auto set = [](QLabel *label, const QString &text) {
        label->setText(text);
        label->adjustSize();
    };
    set(lab_name, card.name);
    set(lab_Sex, card.sex);
    set(lab_mz, card.people);
    set(lab_Bday, card.bday);
    set(lab_Addr, card.addr);
    set(lab_ID, card.id);
    QPixmap photo;
    // Only BMP is tried. If the decode fails or there is no photo, the branch below clears any
    // photo from an earlier call and shows the placeholder again.
    if (!card.photo.isEmpty() && photo.loadFromData(card.photo, "BMP")) {
        ImagePhoto->setPixmap(photo);
        ImagePhoto->setVisible(true);
    } else {
        ImagePhoto->clear();
        ImagePhoto->setVisible(false);
    }
}
