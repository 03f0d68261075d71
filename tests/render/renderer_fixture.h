// The fixture of the renderer's host-side tests: a designer, and the
// renderers a test makes on it, freed after the test.
#ifndef PAVISTO_RENDERER_FIXTURE_H
#define PAVISTO_RENDERER_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "pavisto_render.h"

namespace pavisto_test {

class RendererFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    designer_ = CreatePavisto();
    ASSERT_NE(designer_, nullptr);
  }
  void TearDown() override {
    for (PavistoRenderer* r : renderers_) PavistoRendererDestroy(r);
    designer_->Release();
  }

  // A renderer of `settings` on the designer, kept for TearDown; null (and
  // the test failed) when it cannot be made.
  PavistoRenderer* Create(const PavistoRenderSettings& settings) {
    PavistoRenderer* r = nullptr;
    EXPECT_EQ(PavistoRendererCreate(designer_, &settings, &r), PAVISTO_S_OK);
    if (r != nullptr) renderers_.push_back(r);
    return r;
  }

  IHrtfDesigner* designer_ = nullptr;
  std::vector<PavistoRenderer*> renderers_;
};

}  // namespace pavisto_test

#endif  // PAVISTO_RENDERER_FIXTURE_H
