// The eleven effects of the show, in show order, and the operations they
// share with each other.
#pragma once

namespace brenthaly {

void OpeningPictures();
void CyclingStripes();
void ZoomerRotator();
void LoadZoomerPicture();
void SwirlingPicture();
void BuildSwirlTables();
void SwirlFrames();
void FramedZoomer();
void DotGridMagnifier();
void SinePlasma();
void DoubleHeightPicture();
void BouncingMesh();
void SwirlingEndPage();
void FinalScroller();
void SwitchOff();

}  // namespace brenthaly
