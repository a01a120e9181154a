// Tick rate control: channel 0 of the system timer, sped up to the tick and slowed down again.
#include "hw/timer.h"

#include "hw/dos.h"

float deltaT = 2e-5f;
uint32_t CLC = 1193180;
uint16_t Timer = 0x40;
uint16_t CReg = 0x43;
uint8_t Cnl0 = 0x00;
uint8_t L_and_H = 0x30;
uint8_t Meandr = 0x06;
uint8_t Binary = 0x00;

void SetTimer(void) {
  const float freq = (float)(1.0 / deltaT);
  const uint16_t Data = (uint16_t)(CLC / (double)freq);
  const uint8_t H_Byt = (uint8_t)(Data >> 8);
  const uint8_t L_Byt = (uint8_t)(Data & 0xFF);
  outportb(CReg, (uint8_t)(Cnl0 + L_and_H + Meandr + Binary));
  outportb(Timer, L_Byt);
  outportb(Timer, H_Byt);
}

void RestoreTimer(void) {
  outportb(CReg, (uint8_t)(Cnl0 + L_and_H + Meandr + Binary));
  outportb(Timer, 0xFF);
  outportb(Timer, 0xFF);
}
