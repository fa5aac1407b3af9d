"""Simulated Azure cloud: DPS, IoT Hub and blob storage for one device."""
