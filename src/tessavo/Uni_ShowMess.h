#pragma once

#include <QDialog>
#include <QImage>

class QLabel;
struct StoredCard;

// The dialog that shows a stored card ("居民身份证"): the front of a blank resident ID card with the
// card's texts and photo laid over it. Fixed size (509 x 325 client area), centred on the screen.
class TFrm_ShowMess : public QDialog
{
    Q_OBJECT

public:
    explicit TFrm_ShowMess(QWidget *parent = nullptr);

    // Fills the labels and, when card.photo decodes as a BMP picture, the photo.
    void showCard(const StoredCard &card);

    // The background: the front of a blank card, 510 x 324, with the captions and a photo placeholder.
    static QImage cardBackground();

    QLabel *Image1;
    QLabel *lab_name;
    QLabel *lab_Sex;
    QLabel *lab_mz;
    QLabel *lab_Bday;
    QLabel *lab_Addr;
    QLabel *lab_ID;
    QLabel *ImagePhoto;

private:
    QLabel *makeLabel(const char *name, int left, int top);
};
