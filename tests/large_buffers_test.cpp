/*
 * Tests an OpenCV allocator for large image buffers: alignment, sharing between views, return of
 * the memory to the system, and ordinary use at small sizes. Release is observed by asking the
 * kernel about saved addresses, which are never read once the buffer is gone.
 */
#include "io/large_buffers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

namespace velunor {
namespace {

// Whether [p, p + 1) lies in a mapping: msync answers ENOMEM for an unmapped address.
bool mapped(const void* p) {
  // msync needs a page-aligned address, so the low 12 bits are cleared: 0x12345 becomes 0x12000.
  const auto page = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095};
  return msync(reinterpret_cast<void*>(page), 1, MS_ASYNC) == 0 || errno != ENOMEM;
}

TEST(LargeBuffers, LargeImagesAreAlignedUsableAndUnmappedWhenReleased) {
  cv::Mat block;
  block.allocator = large_buffer_allocator();
  // 1440 rows of 640 * 12 = 7680 bytes make about 11 MB, more than five 2 MiB units.
  block.create(3 * 480, 640, CV_32FC3);
  ASSERT_TRUE(block.isContinuous());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data) % (2u << 20), 0u);
  EXPECT_EQ(block.step[0], 640u * 3 * sizeof(float));
  // Views into the block share it; the data stays until the last one goes.
  cv::Mat middle = block.rowRange(480, 960);
  block.setTo(cv::Scalar(0.25, 0.5, 0.75));
  // Row 479 of the view is row 480 + 479 = 959 of the block.
  middle.at<cv::Vec3f>(479, 639) = cv::Vec3f(1, 2, 3);
  EXPECT_EQ(block.at<cv::Vec3f>(959, 639), cv::Vec3f(1, 2, 3));
  const uchar* last = block.data + block.total() * block.elemSize() - 1;
  EXPECT_TRUE(mapped(last));
  const uchar* start = block.data;
  block.release();
  // `middle` still holds a reference, so even the part before its own rows stays mapped.
  EXPECT_TRUE(mapped(start));
  EXPECT_EQ(middle.at<cv::Vec3f>(0, 0), cv::Vec3f(0.25f, 0.5f, 0.75f));
  middle.release();
  EXPECT_FALSE(mapped(start));
  EXPECT_FALSE(mapped(last));
}

TEST(LargeBuffers, SmallImagesAndCopiesBehaveAsWithOpenCVsAllocator) {
  // As floats these take from 12 bytes to 3 MiB.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 5), cv::Size(512, 512)}) {
    cv::Mat reference(size, CV_8UC3);
    cv::randu(reference, 0, 256);
    cv::Mat m;
    m.allocator = large_buffer_allocator();
    reference.convertTo(m, CV_32FC3, 1.0 / 255);
    cv::Mat back;
    // Rounding absorbs the float error, so each byte comes back exactly.
    m.convertTo(back, CV_8UC3, 255.0);
    EXPECT_EQ(cv::norm(back, reference, cv::NORM_INF), 0) << size;
    const cv::Mat copy = m.clone();
    EXPECT_EQ(cv::norm(copy, m, cv::NORM_INF), 0) << size;
  }
}

}  // namespace
}  // namespace velunor
