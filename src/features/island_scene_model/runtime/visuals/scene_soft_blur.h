#pragma once

class QImage;

// Blurs a premultiplied ARGB32 image in place with three box passes per axis, which approximates
// a Gaussian of the given sigma (pixels). Pixels outside the image count as transparent.
void softBlurImage(QImage &image, double sigma);
