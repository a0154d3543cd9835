#pragma once
// A picture that scales like a photo, and how close one render of it comes
// to another: the decoder's tests hold its renders against a reference.

#include "support.h"

#include <QImage>
#include <QPainter>
#include <cmath>

// A photo-like picture: soft shading, sharp edges and fine texture.
inline QImage photo_like(int w, int h)
{
    QImage img = test_picture(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 150 + i % 100, 120 + (i * 13) % 130));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF((i * 997) % w, (i * 613) % h), w / 12.0 + i * 5, h / 14.0 + i * 3);
    }
    return img;
}

// The peak signal-to-noise ratio of two 8-bit RGB images of one size, in
// decibels; 99 when they are the same.
inline double psnr(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 3; ++i)
            sum += (p[i] - q[i]) * (p[i] - q[i]);
    }
    double mse = sum / (double(a.width()) * a.height() * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}
