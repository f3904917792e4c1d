// The point models of nodvane --model: the text forms and their points in
// the head's frame (metres, pivot included), the normalised text, and every
// refusal with its one line.
#include <gtest/gtest.h>

#include <string>

#include "base/PointModel.h"

namespace {

// Parses each text and compares the kind, the points in their order and the normalised text. In
// the first row 70 mm becomes 0.07 m on either side of the origin, and the third point takes 40 as
// its height and 100 as a negative z, -0.1. In the clip row it is the third number that changes
// sign: 50 gives y = -0.05.
TEST(PointModel, TheTextFormsGiveTheirPointsInMetres) {
  struct Case {
    const char* text;
    PointModel::Kind kind;
    int count;
    // Room for the four points a model may have; rows beyond count stay zero and are not compared.
    double points[4][3];
    const char* normalised;
  };
  const Case cases[] = {
      {"cap:70,40,100", PointModel::Kind::Cap, 3, {{0.07, 0, 0}, {-0.07, 0, 0}, {0, 0.04, -0.1}}, "cap:70,40,100"},
      {"clip:40,30,50,70",
       PointModel::Kind::Clip,
       3,
       {{0, 0.04, 0.03}, {0, 0, 0}, {0, -0.05, 0.07}},
       "clip:40,30,50,70"},
      {"points:0,0,0;100,0,0;0,50.5,0",
       PointModel::Kind::Points,
       3,
       {{0, 0, 0}, {0.1, 0, 0}, {0, 0.0505, 0}},
       "points:0,0,0;100,0,0;0,50.5,0"},
      {"points:0,0,0;100,0,0;0,50,0;0,0,-30",
       PointModel::Kind::Points,
       4,
       {{0, 0, 0}, {0.1, 0, 0}, {0, 0.05, 0}, {0, 0, -0.03}},
       "points:0,0,0;100,0,0;0,50,0;0,0,-30"},
      // The pivot moves every point; a plus sign and an exponent are numbers.
      {"cap:+70,4e1,100.0+pivot:0,-80,90",
       PointModel::Kind::Cap,
       3,
       {{0.07, -0.08, 0.09}, {-0.07, -0.08, 0.09}, {0, -0.04, -0.01}},
       "cap:70,40,100+pivot:0,-80,90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PointModel model;
    std::string error;
    ASSERT_TRUE(PointModel::parse(c.text, model, error)) << error;
    EXPECT_TRUE(model.isRigid());
    EXPECT_EQ(model.kind(), c.kind);
    // Stops the test here on a wrong count, so that the loop below does not ask for points the
    // model lacks.
    ASSERT_EQ(model.count(), c.count);
    for (int i = 0; i < c.count; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(model.point(i)[k], c.points[i][k], 1e-12) << i << "," << k;
    EXPECT_EQ(model.text(), c.normalised);
  }
  PointModel two;
  std::string error;
  // The object holds three points before "two" is parsed into it, so the count of 0 below shows
  // that the old points are gone.
  ASSERT_TRUE(PointModel::parse("cap:70,40,100", two, error));
  ASSERT_TRUE(PointModel::parse("two", two, error));
  EXPECT_FALSE(two.isRigid());
  EXPECT_EQ(two.count(), 0);
  EXPECT_EQ(two.text(), "two");
  PointModel cap;
  ASSERT_TRUE(PointModel::parse("cap:70,40,100", cap, error));
  // The first two points lie at x = 0.07 and -0.07, 0.14 m apart; the third is about 0.128 m from
  // each of them.
  EXPECT_NEAR(cap.span(), 0.14, 1e-12);
  EXPECT_STREQ(cap.pointName(2), "peak");
}

// Refusals fall into two groups: text that does not read as a model, and points that read well but
// are degenerate. "cap:4,40,100" puts its first two points at x = 4 and -4 mm, only 8 mm apart.
// "clip:40,0,40,0" puts all three on the y axis, and a third point 9 mm off the line of the others
// is still refused.
TEST(PointModel, BadAndDegenerateModelsAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"", "unknown model \"\""},
      {"three", "unknown model \"three\""},
      // The user's text is quoted escaped and cut: the reason stays one line.
      {"ca\np:1,2,3", "unknown model \"ca\\np\""},
      {"x\r\n\ny", "unknown model \"x\\r\\n\\ny\""},
      {"cap", "unknown model \"cap\""},
      {"cap:70,40", "cap: expected three numbers"},
      {"cap:70,40,100,5", "cap: expected three numbers"},
      {"cap:70,,100", "cap: expected three numbers"},
      {"cap:70,40,1e400", "cap: expected three numbers"},
      {"cap:70,40,nan", "cap: expected three numbers"},
      {"cap:70,40,20000", "cap: expected three numbers"},
      {"cap:0x10,40,100", "cap: expected three numbers"},
      {"clip:1,2,3", "clip: expected four numbers"},
      {"points:0,0,0;1,0,0", "points: expected three or four points"},
      {"points:0,0,0;1,0,0;0,1,0;0,0,1;1,1,1", "points: expected three or four points"},
      {"points:0,0,0;100,0,0;0,x,0", "points: point 3 is not three numbers"},
      {"two+pivot:0,0,0", "a pivot needs a model of three or four points"},
      {"pivot:0,0,0", "a pivot needs a model of three or four points"},
      {"cap:70,40,100+pivot:0,0", "pivot: expected three numbers"},
      // Degenerate: too close, or on one line.
      {"cap:4,40,100", "points 1 and 2 are closer than 10 mm"},
      {"points:0,0,0;100,0,0;100,5,0", "points 2 and 3 are closer than 10 mm"},
      {"points:0,0,0;100,0,0;50,9,0", "the points lie on one straight line"},
      {"points:0,0,0;100,0,0;200,0,5;300,0,0", "the points lie on one straight line"},
      {"clip:40,0,40,0", "the points lie on one straight line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PointModel model;
    std::string error;
    // Fills the model with a good text first, so that a refused parse which changed it would show.
    ASSERT_TRUE(PointModel::parse("cap:70,40,100", model, error));
    EXPECT_FALSE(PointModel::parse(c.text, model, error));
    EXPECT_EQ(model.text(), "cap:70,40,100") << "a refused text leaves the model as it was";
    // Looks for a part of the message only, since the table need not hold the whole wording.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find_first_of("\n\r"), std::string::npos) << "one line";
  }
}

}  // namespace
