/*
 * Finds where each chapter begins in a run's recorded steps and writes the result as plain lines
 * or JSON. Both lists are built from ChapterMarks, so they agree on chapters and order, and both
 * print times through Seconds. ChapterOfStep goes by the script alone and needs no recorded run.
 */
#include "host/core/chapter_marks.h"

#include <cstdio>

#include "show/chapters.h"
#include "show/script.h"

namespace brenthaly::host {

namespace {

std::string Seconds(machine::Picos t) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(t) / static_cast<double>(machine::kPicosPerSecond));
  return text;
}

}  // namespace

std::string_view ChapterMark::Title() const { return kChapters[chapter].title; }

ShowPoint ChapterMark::Point() const { return ShowPoint{std::string(kChapters[chapter].step), 1, 0.0}; }

std::vector<ChapterMark> ChapterMarks(const std::vector<StepMark>& steps) {
  std::vector<ChapterMark> marks;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto chapter = ChapterAt(steps[i].name);
    // A chapter opens at the first occurrence of its step; later ones would mark it again.
    if (!chapter || steps[i].occurrence != 1) continue;
    marks.push_back({*chapter, i, steps[i].time, steps[i].first_frame, steps[i].first_frame_time});
  }
  return marks;
}

std::size_t ChapterOfStep(std::string_view name, std::uint64_t occurrence) {
  const auto index = ScriptStepIndex(name, occurrence);
  return index ? ChapterOfScriptStep(*index) : 0;
}

std::string ListChapters(const std::vector<StepMark>& steps) {
  std::string text;
  for (const ChapterMark& mark : ChapterMarks(steps)) {
    text += Seconds(mark.time);
    text += ' ';
    text += mark.Title();
    text += '\n';
  }
  return text;
}

std::string ChapterListJson(const std::vector<StepMark>& steps) {
  std::string json = "[";
  for (const ChapterMark& mark : ChapterMarks(steps)) {
    // The opening bracket makes the size 1, so a comma precedes every object but the first, and no
    // marks give "[]".
    if (json.size() > 1) json += ',';
    json += "{\"chapter\":" + std::to_string(mark.chapter + 1) + ",\"title\":\"" + std::string(mark.Title()) +
            "\",\"step\":\"" + std::string(kChapters[mark.chapter].step) + "\",\"n\":1,\"t\":" + Seconds(mark.time) +
            "}";
  }
  return json + "]";
}

}  // namespace brenthaly::host
