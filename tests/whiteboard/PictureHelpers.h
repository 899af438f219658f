#pragma once
// Pictures and pixel comparison shared by the bitmap tests.
#include <QImage>
#include <gtest/gtest.h>

// Every pixel a different colour: nothing can survive by a lucky table.
QImage Noise(int width, int height, unsigned seed = 99);
// Smooth diagonal stripes of many colours.
QImage Stripes(int width, int height);
// How many pixels have that colour (alpha ignored).
int CountColor(const QImage& img, QRgb rgb);
// Same size and the same colour in every pixel (alpha ignored).
::testing::AssertionResult SamePixels(const QImage& a, const QImage& b);
